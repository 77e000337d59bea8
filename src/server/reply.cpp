#include "platform/json/json.h"
#include "server/agent.h"

namespace server {

void jsonResponse(Response& w, std::string_view json) {
  w.SetHeader("Content-Type", "application/json");
  std::string body;
  body.reserve(json.size() + 1);
  body.append(json);
  body.push_back('\n');
  w.Write(body);
}

void jsonError(Response& w, std::string_view msg, int status) {
  w.SetHeader("Content-Type", "application/json");
  w.WriteHeader(status);
  std::string body = platform::json::ObjectWriter().String("error", msg).Finish() + "\n";
  w.Write(body);
}

}  // namespace server
