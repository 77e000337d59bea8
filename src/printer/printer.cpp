#include "printer/printer.h"

#include "platform/json/json.h"

namespace printer {

std::string ToJSON(const Printer& p) {
  // Name and Model may hold a device's raw identification answer: the encoder escapes control
  // characters and replaces bytes that are not UTF-8.
  platform::json::ObjectWriter w;
  w.String("id", p.ID)
      .String("name", p.Name)
      .String("model", p.Model)
      .String("connection", p.Connection)
      .String("language", p.Language)
      .Int("dpi", p.DPI)
      .String("status", p.Status);
  return std::move(w).Finish();
}

}  // namespace printer
