/*
 * HTTP handlers of the agent's endpoints, each refusing any other method with 405 before doing
 * anything else. Health and pairing read or change the shared configuration under its lock or
 * through its Pair method. Printers and status take the cached or freshly scanned list from
 * DiscoverAll. Print decodes the job, looks up the printer by ID, converts between ZPL and TSPL
 * when the job's language differs from the printer's, and delivers it, reporting a delivery
 * failure in a 200 reply with "success": false.
 */
#include <optional>
#include <string>

#include "platform/json/json.h"
#include "printer/printer.h"
#include "server/agent.h"
#include "server/label_size.h"
#include "translator/translator.h"

namespace server {
namespace {

constexpr std::string_view kMethodNotAllowed = "Method not allowed";
constexpr std::string_view kInvalidBody = "Invalid request body";

}  // namespace

boost::asio::awaitable<void> handleHealth(Response& w, const Request& r) {
  if (r.method != "GET") {
    jsonError(w, kMethodNotAllowed, 405);
    co_return;
  }
  std::optional<std::string> code;
  {
    std::lock_guard lock(cfg->mu);
    // The pairing code is shown only while no token exists; once paired, the reply carries the
    // version alone.
    if (cfg->APIToken.empty()) code = cfg->PairingCode;
  }
  platform::json::ObjectWriter reply;
  if (code) reply.String("pairingCode", *code);
  reply.String("version", kVersion);
  jsonResponse(w, reply.Finish());
}

boost::asio::awaitable<void> handlePair(Response& w, const Request& r) {
  if (r.method != "POST") {
    jsonError(w, kMethodNotAllowed, 405);
    co_return;
  }
  // A page of any other site could otherwise submit code guesses without a pre-flight and, on a
  // hit, take over the pairing. Native clients send no Origin and are served as before.
  if (auto origin = r.FindHeader("Origin"); origin && !isAllowedOrigin(*origin)) {
    jsonError(w, "Origin not allowed", 403);
    co_return;
  }
  std::string code;
  const platform::json::Field fields[] = {{"code", &code}};
  // A non-empty error from Decode means the body did not decode into the listed fields.
  if (platform::json::Decode(r.body, fields, platform::json::Rule::kFirstValue)) {
    jsonError(w, kInvalidBody, 400);
    co_return;
  }
  // Any error from Pair, whatever its cause, is answered as a wrong code with 403.
  auto [token, err] = cfg->Pair(code);
  if (err) {
    jsonError(w, "Invalid pairing code", 403);
    co_return;
  }
  jsonResponse(w, platform::json::ObjectWriter().String("token", token).Finish());
}

boost::asio::awaitable<void> handlePrinters(Response& w, const Request& r) {
  if (r.method != "GET") {
    jsonError(w, kMethodNotAllowed, 405);
    co_return;
  }
  const printer::PrinterList list = co_await printer::DiscoverAll();
  if (list->empty()) {
    // An empty list is sent as JSON null, not as an empty array.
    jsonResponse(w, "null");
    co_return;
  }
  std::string json = "[";
  for (const printer::Printer& p : *list) {
    // A size above 1 means at least one printer follows the opening bracket, so a comma is needed.
    if (json.size() > 1) json.push_back(',');
    json += printer::ToJSON(p);
  }
  json.push_back(']');
  jsonResponse(w, json);
}

boost::asio::awaitable<void> handleStatus(Response& w, const Request& r) {
  if (r.method != "GET") {
    jsonError(w, kMethodNotAllowed, 405);
    co_return;
  }
  const printer::PrinterList list = co_await printer::DiscoverAll();
  // Only the first printer's status is reported; no printers reads "offline".
  const std::string_view status =
      list->empty() ? std::string_view("offline") : std::string_view(list->front().Status);
  jsonResponse(w, platform::json::ObjectWriter().String("printerStatus", status).Finish());
}

boost::asio::awaitable<void> handlePrint(Response& w, const Request& r) {
  if (r.method != "POST") {
    jsonError(w, kMethodNotAllowed, 405);
    co_return;
  }
  std::string printerId, data;
  // Density and speed stay 0 when absent, and 0 adds no option lines in front of the job.
  printer::PrintOptions opts;
  const platform::json::Field fields[] = {
      {"printerId", &printerId},
      {"data", &data},
      {"density", &opts.Density},
      {"speed", &opts.Speed},
  };
  if (platform::json::Decode(r.body, fields, platform::json::Rule::kFirstValue)) {
    jsonError(w, kInvalidBody, 400);
    co_return;
  }
  if (printerId.empty() || data.empty()) {
    jsonError(w, "printerId and data are required", 400);
    co_return;
  }
  const std::optional<printer::Printer> p = co_await printer::FindPrinter(printerId);
  if (!p) {
    jsonError(w, "Printer not found", 404);
    co_return;
  }

  // Any "^XA" anywhere in the data marks the job as ZPL; everything else is taken as TSPL.
  const bool isZPL = data.find("^XA") != std::string::npos;
  std::string translated;
  // job points either at the request data or at translated, which lives until the function
  // returns.
  const std::string* job = &data;
  // Printers of any other language get the data unchanged.
  if (p->Language == "tspl" && isZPL) {
    const LabelSize size = labelSizeMM(data, p->DPI);
    translated = translator::TranslateZPLtoTSPL(data, size.widthMM, size.heightMM, p->DPI);
    job = &translated;
  } else if (p->Language == "zpl" && !isZPL) {
    translated = translator::TranslateTSPLtoZPL(data);
    job = &translated;
  }

  const platform::Error err = co_await printer::Send(*p, *job, opts);
  // A delivery failure still answers with status 200, carrying the error text and "success":
  // false.
  if (err) {
    jsonResponse(w, platform::json::ObjectWriter()
                        .String("error", err.message())
                        .Bool("success", false)
                        .Finish());
    co_return;
  }
  jsonResponse(w, R"({"success":true})");
}

}  // namespace server
