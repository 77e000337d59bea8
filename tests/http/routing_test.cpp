// What the server answers by itself: 404 for unknown paths, 301 to the clean path, OPTIONS *,
// over HTTP/1.1 and HTTP/2 alike.
#include <gtest/gtest.h>

#include <regex>

#include "http/fixture.h"

namespace vx::test {
namespace {

using platform::https::Request;
using platform::https::Response;

// One expectation per request. body is the expected body, which is empty for HEAD; head_length
// then carries the Content-Length that HEAD must announce.
struct Case {
  const char* name;
  const char* method;
  const char* target;
  long status;
  const char* location;      // "" for none
  const char* content_type;  // "" for none
  std::string body;
  long head_length = -1;  // HEAD: the Content-Length announced, -1 for none
};

// For Location "/health" the body is 42 bytes long, and Head301 expects exactly that length.
const std::string kRedirectHealth = "<a href=\"/health\">Moved Permanently</a>.\n\n";
// This body is 19 bytes, the Content-Length that Head404 expects.
const std::string kNotFound = "404 page not found\n";
const char* kHtml = "text/html; charset=utf-8";
const char* kText = "text/plain; charset=utf-8";

// Routes match on path whatever the method, so DELETE /health reaches the handler. Redirects for
// POST and DELETE carry no body and no Content-Type. BadEscape's body has no trailing newline.
const Case kCases[] = {
    {"Route", "GET", "/health", 200, "", "text/plain", "ok\n"},
    {"PercentDecodedPath", "GET", "/%68ealth", 200, "", "text/plain", "ok\n"},
    {"RouteOtherMethod", "DELETE", "/health", 200, "", "text/plain", "ok\n"},
    {"TrailingSlash", "GET", "/health/", 404, "", kText, kNotFound},
    {"LetterCase", "GET", "/Health", 404, "", kText, kNotFound},
    {"EncodedSlashIsClean", "GET", "/health%2F", 404, "", kText, kNotFound},
    {"Head404", "HEAD", "/nope", 404, "", kText, "", 19},
    {"Options404", "OPTIONS", "/nope", 404, "", kText, kNotFound},
    {"Post404", "POST", "/nope", 404, "", kText, kNotFound},
    {"DotSegment", "GET", "/health/.", 301, "/health", kHtml, kRedirectHealth},
    {"DoubleSlashWithQuery", "GET", "//health?x=1", 301, "/health?x=1", kHtml,
     "<a href=\"/health?x=1\">Moved Permanently</a>.\n\n"},
    {"EmptyQueryDropped", "GET", "//health?", 301, "/health", kHtml, kRedirectHealth},
    {"DotDot", "GET", "/a/../health", 301, "/health", kHtml, kRedirectHealth},
    {"TrailingSlashKept", "GET", "/health//", 301, "/health/", kHtml,
     "<a href=\"/health/\">Moved Permanently</a>.\n\n"},
    {"AboveRoot", "GET", "/..", 301, "/", kHtml, "<a href=\"/\">Moved Permanently</a>.\n\n"},
    {"DoubleSlashRoot", "GET", "//", 301, "/", kHtml, "<a href=\"/\">Moved Permanently</a>.\n\n"},
    {"UncleanNonRoute", "GET", "/x/./y", 301, "/x/y", kHtml,
     "<a href=\"/x/y\">Moved Permanently</a>.\n\n"},
    {"EscapedOnceAndHtmlEscaped", "GET", "/a%20b/.?q='&'", 301, "/a%20b?q='&'", kHtml,
     "<a href=\"/a%20b?q=&#39;&amp;&#39;\">Moved Permanently</a>.\n\n"},
    {"Head301", "HEAD", "/health/.", 301, "/health", kHtml, "",
     static_cast<long>(kRedirectHealth.size())},
    {"Post301", "POST", "/health/.", 301, "/health", "", ""},
    {"Delete301", "DELETE", "//health?x=1", 301, "/health?x=1", "", ""},
    {"BadEscape", "GET", "/%zz", 400, "", kText, "400 Bad Request"},
};

class RoutingTest : public testing::TestWithParam<Protocol> {
 protected:
  // One server serves the whole suite, so both protocol instantiations share it. It is created
  // before the first test and deleted after the last.
  static void SetUpTestSuite() {
    server_ = new ServerFixture(
        {MakeRoute("/health", [](Response& w, const Request&) -> boost::asio::awaitable<void> {
          w.SetHeader("Content-Type", "text/plain");
          w.Write("ok\n");
          co_return;
        })});
  }
  static void TearDownTestSuite() {
    delete server_;
    // Reset so that a later setup starts from a known empty pointer.
    server_ = nullptr;
  }
  static ServerFixture* server_;
};
ServerFixture* RoutingTest::server_ = nullptr;

TEST_P(RoutingTest, ServerAnswers) {
  // Matches the fixed-length IMF-fixdate form that HttpDate produces, with English day and month
  // abbreviations.
  const std::regex imf_fixdate(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Reply reply = Fetch(server_->Request(c.method, c.target, GetParam().http2));
    // A transport error stops the whole test, including the remaining cases, since the other
    // checks would only repeat it.
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.http_version, GetParam().version);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Header("Location"), c.location);
    // Header gives "" for an absent field too, so presence is checked separately: Location must
    // exist exactly when the case names one.
    EXPECT_EQ(reply.HasHeader("Location"), *c.location != '\0');
    EXPECT_EQ(reply.Header("Content-Type"), c.content_type);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_TRUE(std::regex_match(reply.Header("Date"), imf_fixdate)) << reply.Header("Date");
    // HEAD replies have no body, so Content-Length is compared with head_length instead: 19 for
    // the 404 and 42 for the redirect. For every other method it must equal the actual body size.
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_EQ(reply.HasHeader("Content-Length"), c.head_length >= 0);
      if (c.head_length >= 0) {
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.head_length));
      }
    } else {
      EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.body.size()));
    }
    if (c.status == 404) {
      // Every 404 must tell the client not to sniff the content type.
      EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
    }
  }
}

// Bytes outside ASCII in the query are escaped in Location; the body shows the address as it was
// asked for, HTML-escaped only.
TEST_P(RoutingTest, RedirectWithRawBytesInTheQuery) {
  FetchRequest r = server_->Request("GET", "/", GetParam().http2);
  // request_target replaces the target taken from the URL, so the non-ASCII bytes in the query are
  // sent raw.
  r.request_target = "/a/.?q=\xc3\xa9&x";
  const Reply reply = Fetch(r);
  ASSERT_EQ(reply.error, "");
  EXPECT_EQ(reply.status, 301);
  // The "." segment is dropped and the raw bytes become uppercase escapes, while "&" and "x" stay.
  // In the body, "&" becomes "&amp;" and the bytes are left as they were.
  EXPECT_EQ(reply.Header("Location"), "/a?q=%C3%A9&x");
  EXPECT_EQ(reply.body, "<a href=\"/a?q=\xc3\xa9&amp;x\">Moved Permanently</a>.\n\n");
}

TEST_P(RoutingTest, OptionsStar) {
  FetchRequest r = server_->Request("OPTIONS", "/", GetParam().http2);
  // "*" is the asterisk form of the target. The server answers it with 200 and an empty body
  // itself, with no route involved.
  r.request_target = "*";
  const Reply reply = Fetch(r);
  ASSERT_EQ(reply.error, "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.Header("Content-Length"), "0");
  EXPECT_EQ(reply.body, "");
}

// Runs every TEST_P twice, under the suffixes Http11 and Http2.
INSTANTIATE_TEST_SUITE_P(Protocols, RoutingTest, testing::Values(kHttp11, kHttp2), ProtocolName);

}  // namespace
}  // namespace vx::test
