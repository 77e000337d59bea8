/*
 * Tests config::EnsureTLS, which writes a self-signed certificate and private key into the
 * configuration folder. OpenSSL parses the output so the test can check the PEM framing, version,
 * serial, names, validity, key type, signature and each extension. Further tests cover how the
 * umask shapes file modes and what happens when a plain file stands where the folder should be.
 * They also check that an existing cert.pem, whatever it holds, stops all creation, while a key
 * without a certificate is replaced. Each test gets a fresh ConfigHome.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "config/config.h"
#include "unit/config/config_home.h"
#include "unit/platform/file_helpers.h"

namespace {

namespace stdfs = std::filesystem;

// Deleters let unique_ptr release OpenSSL objects through their own free functions.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Parses the first PEM certificate in the string and returns null if there is none. The memory BIO
// only reads `pem`, so it is freed as soon as parsing ends.
X509Ptr ReadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509Ptr cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

// The same as ReadCert, for an unencrypted private key.
PkeyPtr ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  PkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

// Checks the PEM framing of one block and returns its DER bytes.
std::vector<unsigned char> PemBody(const std::string& pem, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  std::vector<std::string> lines;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The block must end with a newline and use LF line endings only.
  EXPECT_EQ(pem.back(), '\n');
  EXPECT_EQ(pem.find('\r'), std::string::npos);
  EXPECT_GE(lines.size(), 3u);
  if (lines.size() < 3) return {};
  EXPECT_EQ(lines.front(), begin);
  EXPECT_EQ(lines.back(), end);
  std::string base64;
  // Inner lines are full 64-character lines except the last, which holds 1 to 64 characters.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (i + 2 < lines.size()) {
      EXPECT_EQ(lines[i].size(), 64u) << label << " line " << i;
    } else {
      EXPECT_LE(lines[i].size(), 64u);
      EXPECT_GT(lines[i].size(), 0u);
    }
    EXPECT_EQ(lines[i].find(':'), std::string::npos) << "no header lines";
    base64 += lines[i];
  }
  // EVP_DecodeBlock gives 3 bytes per 4 characters and counts padding as zero bytes, so each '='
  // is subtracted. For example, 8 characters ending in "==" decode to 6 bytes, and the result is
  // 4.
  std::vector<unsigned char> der(base64.size());
  const int n = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                static_cast<int>(base64.size()));
  EXPECT_GT(n, 0);
  der.resize(static_cast<std::size_t>(n) - std::count(base64.begin(), base64.end(), '='));
  return der;
}

class Tls : public testing::Test {
 protected:
  ConfigHome home;
};

TEST_F(Tls, PathsAreInTheConfigurationFolder) {
  EXPECT_EQ(config::CertPath(), home.File("cert.pem"));
  EXPECT_EQ(config::KeyPath(), home.File("key.pem"));
}

TEST_F(Tls, MakesTheCertificateForLocalhost) {
  // Under a 022 mask the certificate comes out 0644 while the key stays 0600, so the key's mode is
  // set by the code rather than left to the mask.
  const mode_t old_mask = ::umask(022);
  const std::time_t before = std::time(nullptr);
  const platform::Error err = config::EnsureTLS();
  const std::time_t after = std::time(nullptr);
  ::umask(old_mask);
  ASSERT_FALSE(err) << err.message();

  EXPECT_EQ(ModeOf(home.File("cert.pem")), 0644u);
  EXPECT_EQ(ModeOf(home.File("key.pem")), 0600u);
  // Exactly two entries remain, cert.pem and key.pem.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(home.Dir()), stdfs::directory_iterator()), 2)
      << "no temporary files are left";

  const std::string cert_pem = Slurp(home.File("cert.pem"));
  // The returned bytes are not needed; the call is made for the framing checks inside PemBody.
  PemBody(cert_pem, "CERTIFICATE");
  X509Ptr cert = ReadCert(cert_pem);
  ASSERT_TRUE(cert);

  EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert.get())), 1);

  // Subject: O then CN, both PrintableString; the issuer is the subject.
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 2);
  const int nids[] = {NID_organizationName, NID_commonName};
  for (int i = 0; i < 2; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), nids[i]);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    EXPECT_EQ(ASN1_STRING_type(value), V_ASN1_PRINTABLESTRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          static_cast<std::size_t>(ASN1_STRING_length(value))),
              "VantelorixAgent");
  }
  // An issuer equal to the subject is what makes the certificate self-issued.
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);

  // Valid from now for exactly 3650 days, in UTCTime.
  const ASN1_TIME* not_before = X509_get0_notBefore(cert.get());
  const ASN1_TIME* not_after = X509_get0_notAfter(cert.get());
  EXPECT_EQ(ASN1_STRING_type(not_before), V_ASN1_UTCTIME);
  EXPECT_EQ(ASN1_STRING_type(not_after), V_ASN1_UTCTIME);
  int days = 0, seconds = 0;
  // A return of 1 means the difference could be computed; 3650 days and 0 seconds make the span a
  // whole number of days.
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, not_before, not_after), 1);
  EXPECT_EQ(days, 3650);
  EXPECT_EQ(seconds, 0);
  // notBefore lies between the clock readings taken around EnsureTLS, so validity starts at
  // creation time.
  EXPECT_GE(ASN1_TIME_cmp_time_t(not_before, before), 0);
  EXPECT_LE(ASN1_TIME_cmp_time_t(not_before, after), 0);

  // P-256 key; ECDSA with SHA-256, signed by its own key.
  EVP_PKEY* public_key = X509_get0_pubkey(cert.get());
  ASSERT_NE(public_key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(public_key), EVP_PKEY_EC);
  char group[64] = {};
  ASSERT_EQ(EVP_PKEY_get_group_name(public_key, group, sizeof group, nullptr), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
  // The signature verifies under the certificate's own public key, which shows it is self-signed.
  EXPECT_EQ(X509_verify(cert.get(), public_key), 1);

  // Exactly these extensions, in this order, with this criticality.
  const struct {
    int nid;
    int critical;
  } want[] = {{NID_key_usage, 1},
              {NID_ext_key_usage, 0},
              {NID_basic_constraints, 1},
              {NID_subject_key_identifier, 0},
              {NID_subject_alt_name, 0}};
  // The count check first makes the index loop below cover every extension.
  ASSERT_EQ(X509_get_ext_count(cert.get()), 5);
  for (int i = 0; i < 5; ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), want[i].nid) << i;
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), want[i].critical) << i;
  }
  // The key usage holds these two bits and no others.
  EXPECT_EQ(X509_get_key_usage(cert.get()), KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT);

  auto* eku = static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(cert.get(), NID_ext_key_usage, nullptr, nullptr));
  ASSERT_NE(eku, nullptr);
  ASSERT_EQ(sk_ASN1_OBJECT_num(eku), 1);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(eku, 0)), NID_server_auth);
  EXTENDED_KEY_USAGE_free(eku);

  auto* bc = static_cast<BASIC_CONSTRAINTS*>(
      X509_get_ext_d2i(cert.get(), NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(bc, nullptr);
  // The CA flag is set and no path length limit is given.
  EXPECT_NE(bc->ca, 0);
  EXPECT_EQ(bc->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(bc);

  const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert.get());
  ASSERT_NE(ski, nullptr);
  const ASN1_BIT_STRING* key_bits = X509_get0_pubkey_bitstr(cert.get());
  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int sha1_size = 0;
  // The subject key identifier must equal the SHA-1 digest of the certificate's public key bits.
  ASSERT_EQ(EVP_Digest(ASN1_STRING_get0_data(key_bits), ASN1_STRING_length(key_bits), sha1,
                       &sha1_size, EVP_sha1(), nullptr),
            1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                        static_cast<std::size_t>(ASN1_STRING_length(ski))),
            std::string(reinterpret_cast<const char*>(sha1), sha1_size));

  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(name->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))),
            "localhost");
  GENERAL_NAMES_free(names);
  // A result of -1 means there is no authority key identifier extension.
  EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_authority_key_identifier, -1), -1);

  // The key: SEC 1 (version 1, private value, named curve P-256, public point) in an
  // "EC PRIVATE KEY" block, matching the certificate.
  const std::string key_pem = Slurp(home.File("key.pem"));
  const std::vector<unsigned char> der = PemBody(key_pem, "EC PRIVATE KEY");
  // The decoded key must have exactly this size.
  ASSERT_EQ(der.size(), 121u);
  const std::vector<unsigned char> head = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
  const std::vector<unsigned char> curve_and_point = {0xa0, 0x0a, 0x06, 0x08, 0x2a, 0x86,
                                                      0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,
                                                      0xa1, 0x44, 0x03, 0x42, 0x00, 0x04};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), der.begin()));
  // The private value between the head and this offset is random, so only the fixed bytes around
  // it are compared.
  EXPECT_TRUE(std::equal(curve_and_point.begin(), curve_and_point.end(), der.begin() + 39));
  PkeyPtr key = ReadKey(key_pem);
  ASSERT_TRUE(key);
  // The key file must hold the private half of the certificate's key.
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
}

TEST_F(Tls, CreationModesAreLessTheMaskOnly) {
  const struct {
    mode_t mask;
    unsigned folder, cert, key;
  } cases[] = {{0, 0700, 0666, 0600}, {027, 0700, 0640, 0600}, {077, 0700, 0600, 0600}};
  for (const auto& c : cases) {
    // Each case starts without the folder, so both the folder and the files are created under that
    // case's mask.
    stdfs::remove_all(home.Dir());
    const mode_t old_mask = ::umask(c.mask);
    const platform::Error err = config::EnsureTLS();
    ::umask(old_mask);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(ModeOf(home.Dir()), c.folder) << std::oct << c.mask;
    EXPECT_EQ(ModeOf(home.File("cert.pem")), c.cert) << std::oct << c.mask;
    EXPECT_EQ(ModeOf(home.File("key.pem")), c.key) << std::oct << c.mask;
  }
}

TEST_F(Tls, AFolderThatCannotHoldFilesFailsAtTheCertificate) {
  stdfs::create_directories(stdfs::path(home.Dir()).parent_path());
  // A plain file stands where the folder should be. The error comes from opening cert.pem, and the
  // file keeps its text.
  std::ofstream(home.Dir()) << "a file where the folder should be";
  const platform::Error err = config::EnsureTLS();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "open " + home.File("cert.pem") + ": not a directory");
  EXPECT_EQ(Slurp(home.Dir()), "a file where the folder should be");
}

TEST_F(Tls, AnExistingCertificateMeansNothingIsMade) {
  // Any entry named cert.pem stops creation: a damaged file, a file with no key beside it, or even
  // a folder.
  struct {
    const char* name;
    bool cert_is_folder;
    bool with_key;
  } const cases[] = {
      {"both files, damaged", false, true},
      {"certificate without key", false, false},
      {"a folder named cert.pem", true, false},
  };
  for (const auto& c : cases) {
    stdfs::remove_all(home.Dir());
    stdfs::create_directories(home.Dir());
    if (c.cert_is_folder) {
      stdfs::create_directory(home.File("cert.pem"));
    } else {
      std::ofstream(home.File("cert.pem")) << "not a certificate";
    }
    if (c.with_key) std::ofstream(home.File("key.pem")) << "not a key";

    const platform::Error err = config::EnsureTLS();
    EXPECT_FALSE(err) << c.name << ": " << err.message();
    if (!c.cert_is_folder) {
      EXPECT_EQ(Slurp(home.File("cert.pem")), "not a certificate") << c.name;
    }
    if (c.with_key) {
      EXPECT_EQ(Slurp(home.File("key.pem")), "not a key") << c.name;
    } else {
      // A missing key is not created while cert.pem exists.
      EXPECT_FALSE(stdfs::exists(home.File("key.pem"))) << c.name;
    }
  }
}

TEST_F(Tls, AKeyWithoutCertificateIsReplacedAndKeepsItsMode) {
  stdfs::create_directories(home.Dir());
  // A key with no certificate is overwritten with one matching the new certificate. The key keeps
  // its 0640 mode rather than being reset to 0600.
  std::ofstream(home.File("key.pem")) << "old key";
  ASSERT_EQ(::chmod(home.File("key.pem").c_str(), 0640), 0);
  ASSERT_FALSE(config::EnsureTLS());
  X509Ptr cert = ReadCert(Slurp(home.File("cert.pem")));
  PkeyPtr key = ReadKey(Slurp(home.File("key.pem")));
  ASSERT_TRUE(cert && key);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
  EXPECT_EQ(ModeOf(home.File("key.pem")), 0640u);
}

TEST_F(Tls, AKeyThatCannotBeWrittenFailsAfterTheCertificateWasWritten) {
  // A folder at key.pem makes the key write fail after cert.pem has already been written.
  stdfs::create_directories(home.File("key.pem"));
  const platform::Error err = config::EnsureTLS();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "open " + home.File("key.pem") + ": is a directory");
  EXPECT_TRUE(ReadCert(Slurp(home.File("cert.pem")))) << "cert.pem is written first";
  // The two entries are cert.pem and the key.pem folder, with no temporary files left.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(home.Dir()), stdfs::directory_iterator()), 2);

  // The certificate alone now decides: later starts make nothing.
  stdfs::remove(home.File("key.pem"));
  const std::string cert = Slurp(home.File("cert.pem"));
  // With the key removed, the lone certificate now counts as existing, so EnsureTLS succeeds and
  // writes nothing.
  EXPECT_FALSE(config::EnsureTLS());
  EXPECT_EQ(Slurp(home.File("cert.pem")), cert);
  EXPECT_FALSE(stdfs::exists(home.File("key.pem")));
}

TEST_F(Tls, EveryCertificateHasTheSameNamesAndSerial) {
  ASSERT_FALSE(config::EnsureTLS());
  X509Ptr first = ReadCert(Slurp(home.File("cert.pem")));
  stdfs::remove(home.File("cert.pem"));
  ASSERT_FALSE(config::EnsureTLS());
  X509Ptr second = ReadCert(Slurp(home.File("cert.pem")));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(first.get()), X509_get_subject_name(second.get())),
            0);
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(first.get()), X509_get_issuer_name(second.get())),
            0);
  EXPECT_EQ(
      ASN1_INTEGER_cmp(X509_get0_serialNumber(first.get()), X509_get0_serialNumber(second.get())),
      0);
  // Subject, issuer and serial match, but the whole certificates differ because each run makes a
  // new key.
  EXPECT_NE(X509_cmp(first.get(), second.get()), 0) << "a new key each time";
}

}  // namespace
