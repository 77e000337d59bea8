// The self-signed certificate for localhost and its key, made on first start.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "config/config.h"
#include "platform/fs.h"

namespace config {
namespace {

constexpr std::string_view kName = "VantelorixAgent";
// Passed to ASN1_TIME_adj as a day offset, so notAfter is now plus 3650 days.
constexpr long kValidDays = 3650;
// The certificate may be read by anyone, but the key only by its owner. Both are creation modes: a
// new file gets them less the file-creation mask, and an existing file keeps its own permissions.
constexpr unsigned kCertMode = 0666;
constexpr unsigned kKeyMode = 0600;

// Lets unique_ptr call the matching OpenSSL free function, so every early return releases what was
// allocated.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The error with OpenSSL's reason for the last failure, which is then cleared.
platform::Error OpenSslError(const std::string& what) {
  // The most recently queued error is reported. Clearing the queue afterwards keeps a later
  // failure from picking this one up again.
  const unsigned long code = ERR_peek_last_error();
  std::string text = what;
  // With nothing queued, the message is just `what`.
  if (code != 0) {
    char reason[256];
    // ERR_error_string_n truncates the text to fit the 256-byte buffer and terminates it.
    ERR_error_string_n(code, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  return platform::Error(text);
}

// `ok` carries both that the BIO exists and that the PEM write succeeded, so the caller can pass
// allocation and writing as one condition.
std::pair<std::string, platform::Error> BioText(BIO* bio, bool ok, const char* what) {
  if (!ok) return {"", OpenSslError(what)};
  char* data = nullptr;
  // BIO_get_mem_data returns the length and points `data` into the BIO's own buffer; the bytes are
  // copied into the string before the BIO is freed.
  const long size = BIO_get_mem_data(bio, &data);
  return {std::string(data, static_cast<std::size_t>(size)), platform::Error{}};
}

bool AddNameEntry(X509_NAME* name, int nid) {
  // PrintableString, as certificate names have been written since long before UTF8String.
  return X509_NAME_add_entry_by_NID(name, nid, V_ASN1_PRINTABLESTRING,
                                    reinterpret_cast<const unsigned char*>(kName.data()),
                                    static_cast<int>(kName.size()), -1, 0) == 1;
}

bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  // Parses the text form, such as "critical,CA:TRUE", against ctx. X509_add_ext stores its own
  // copy, so the local extension is freed on return.
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

std::pair<X509Ptr, platform::Error> MakeCertificate(EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  if (!cert) return {nullptr, OpenSslError("create certificate")};
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::time_t now = std::time(nullptr);
  X509V3_CTX ctx;
  // Each step runs only if the ones before it succeeded, and a failure leaves OpenSSL's reason
  // queued. The issuer is set to the subject name, which makes the certificate self-issued, and
  // the serial is fixed at 1.
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            AddNameEntry(name, NID_organizationName) && AddNameEntry(name, NID_commonName) &&
            X509_set_issuer_name(cert.get(), name) == 1 &&
            ASN1_TIME_set(X509_getm_notBefore(cert.get()), now) != nullptr &&
            ASN1_TIME_adj(X509_getm_notAfter(cert.get()), now, kValidDays, 0) != nullptr &&
            X509_set_pubkey(cert.get(), key) == 1;
  if (ok) {
    // Both issuer and subject are this certificate. The context is set after the public key,
    // because the "hash" subject key identifier is computed from that key.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // This order is the order in the certificate.
    ok = AddExtension(cert.get(), &ctx, NID_key_usage,
                      "critical,digitalSignature,keyEncipherment") &&
         AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash") &&
         AddExtension(cert.get(), &ctx, NID_subject_alt_name, "DNS:localhost");
  }
  // The certificate is signed with its own key. X509_sign returns the signature length on success,
  // so any positive value counts.
  if (ok) ok = X509_sign(cert.get(), key, EVP_sha256()) > 0;
  if (!ok) return {nullptr, OpenSslError("create certificate")};
  return {std::move(cert), platform::Error{}};
}

}  // namespace

// Both files sit in ConfigDir(); EnsureTLS writes them and the rest of the program reads them.
std::string CertPath() { return platform::fs::Join(ConfigDir(), "cert.pem"); }
std::string KeyPath() { return platform::fs::Join(ConfigDir(), "key.pem"); }

platform::Error EnsureTLS() {
  // Only the certificate decides: anything of that name, even a folder, counts as made.
  const std::string cert_path = CertPath();
  if (platform::fs::Exists(cert_path)) return {};

  // An EC key on the P-256 curve, with the default library context and properties.
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return OpenSslError("generate key");
  auto [cert, cert_err] = MakeCertificate(key.get());
  if (cert_err) return cert_err;

  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  auto [cert_pem, pem_err] =
      BioText(cert_bio.get(), cert_bio && PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1,
              "encode certificate");
  if (pem_err) return pem_err;
  // The certificate is written before the key is encoded and written.
  if (platform::Error err = platform::fs::WriteFile(cert_path, cert_pem, kCertMode)) return err;

  // The "EC PRIVATE KEY" form (SEC 1), which is what the traditional writer produces.
  BioPtr key_bio(BIO_new(BIO_s_mem()));
  auto [key_pem, key_err] =
      BioText(key_bio.get(),
              key_bio && PEM_write_bio_PrivateKey_traditional(key_bio.get(), key.get(), nullptr,
                                                              nullptr, 0, nullptr, nullptr) == 1,
              "encode key");
  if (key_err) return key_err;
  // The key uses kKeyMode, so a newly created file is readable only by its owner.
  return platform::fs::WriteFile(KeyPath(), key_pem, kKeyMode);
}

}  // namespace config
