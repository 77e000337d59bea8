// GET /printers, GET /status and POST /print, with fake printers on 127.0.0.1:9100.
#include <chrono>

#include "agent_fixture.h"

namespace agenttest {
namespace {

using namespace std::chrono_literals;

class Printers : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // Pairing in SetUp gives every test a valid token.
    token_ = PairNow();
    ASSERT_FALSE(token_.empty());
  }
  vx::test::Reply Get(std::string_view path) { return Call("GET", path, Bearer(token_)); }
  vx::test::Reply Print(const std::string& body) {
    return Call("POST", "/print", Bearer(token_), body);
  }

  // Sets only the reply the fake gives to identification; the other options keep their defaults.
  static vxtest::FakePrinterOptions Identifying(std::string answer) {
    vxtest::FakePrinterOptions o;
    o.answer = std::move(answer);
    return o;
  }

  std::string token_;
};

TEST_F(Printers, NoPrinterGivesNullAndOffline) {
  auto list = Get("/printers");
  EXPECT_EQ(list.status, 200);
  // With no printer found, the list is the JSON null, not an empty array.
  EXPECT_EQ(list.body, "null\n");
  EXPECT_EQ(list.Header("Content-Type"), "application/json");
  auto status = Get("/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, "{\"printerStatus\":\"offline\"}\n");
}

TEST_F(Printers, AnIdentifiedPrinterIsListedAndTheCacheServesStatus) {
  vxtest::FakePrinter fake(Identifying("\x02ZT410-203dpi\r\n"));
  auto list = Get("/printers?ignored=1");
  EXPECT_EQ(list.status, 200);
  // Control characters in the fake's reply appear JSON-escaped in both name and model. The id is
  // built from the address, and the query string does not affect the list.
  EXPECT_EQ(list.body,
            "[{\"id\":\"net-127.0.0.1\",\"name\":\"\\u0002ZT410-203dpi\\r\\n (127.0.0.1)\","
            "\"model\":\"\\u0002ZT410-203dpi\\r\\n\",\"connection\":\"network\","
            "\"language\":\"zpl\",\"dpi\":203,\"status\":\"ready\"}]\n");
  const auto connections = fake.Connections();
  EXPECT_EQ(Get("/status").body, "{\"printerStatus\":\"ready\"}\n");
  // An unchanged connection count shows that /status made no new contact with the printer after
  // the listing.
  EXPECT_EQ(fake.Connections(), connections);  // answered from the cache
}

// POST and HEAD get 405 with a valid token, while POST without one gets 401, so the token is
// checked before the method. HEAD's 405 has no body.
TEST_F(Printers, MethodAndTokenOrder) {
  for (const char* path : {"/printers", "/status"}) {
    for (const char* method : {"POST", "HEAD", "get"}) {
      auto r = Call(method, path, Bearer(token_));
      EXPECT_EQ(r.status, 405) << method << " " << path;
      if (std::string_view(method) != "HEAD") {
        EXPECT_EQ(r.body, ErrorBody("Method not allowed"));
      }
    }
    EXPECT_EQ(Call("POST", path).body, ErrorBody("Missing authorization"));
  }
}

// The order of checks is token, then method, then body decoding, then required fields, then
// printer lookup. A density given as a string or a fraction, a speed in exponent form, or a speed
// one past the largest signed 64-bit integer all fail decoding.
TEST_F(Printers, PrintChecksComeInOrder) {
  vxtest::FakePrinter fake(Identifying("ZPL printer"));
  const struct {
    const char* method;
    bool token;
    std::string body;
    int status;
    const char* message;
  } cases[] = {
      {"GET", false, "", 401, "Missing authorization"},
      {"GET", true, "", 405, "Method not allowed"},
      {"POST", true, "", 400, "Invalid request body"},
      {"POST", true, R"({"printerId":"net-127.0.0.1","data":"x","density":"5"})", 400,
       "Invalid request body"},
      {"POST", true, R"({"printerId":"net-127.0.0.1","data":"x","density":1.5})", 400,
       "Invalid request body"},
      {"POST", true, R"({"printerId":"net-127.0.0.1","data":"x","speed":1e2})", 400,
       "Invalid request body"},
      {"POST", true, R"({"printerId":"net-127.0.0.1","data":"x","speed":9223372036854775808})", 400,
       "Invalid request body"},
      {"POST", true, R"({"printerId":"net-127.0.0.1"})", 400, "printerId and data are required"},
      {"POST", true, R"({"printerId":"","data":"x"})", 400, "printerId and data are required"},
      {"POST", true, R"({"printerId":null,"data":"x"})", 400, "printerId and data are required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = Call(c.method, "/print", c.token ? Bearer(token_) : Headers{}, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, ErrorBody(c.message));
  }
  // None of these reached the printer lookup, so the fake was never contacted.
  EXPECT_EQ(fake.Connections(), 0u);  // none of these scanned

  // Printer ids are compared exactly, so another address, uppercase letters or a trailing space
  // each give 404.
  for (const char* id : {"net-127.0.0.2", "NET-127.0.0.1", "net-127.0.0.1 "}) {
    auto r = Print(std::string(R"({"printerId":")") + id + R"(","data":"^XA^XZ"})");
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_EQ(r.body, ErrorBody("Printer not found"));
  }
}

// name becomes the test-name suffix, body is the POST body, and delivered is the exact byte string
// the fake must receive for the job.
struct Job {
  const char* name;
  std::string body;
  std::string delivered;
};

class PrintJobs : public Printers, public ::testing::WithParamInterface<Job> {};

TEST_P(PrintJobs, DeliverTheRightBytes) {
  vxtest::FakePrinter fake(Identifying("ZPL printer"));
  auto r = Print(GetParam().body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"success\":true}\n");
  // Reachability test, identification, then the job.
  ASSERT_TRUE(fake.WaitClosed(3, 5s));
  const auto received = fake.Received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[1], "~HI\r\n");
  EXPECT_EQ(received[2], GetParam().delivered);
}

// Inside raw strings, \n and \" stay as backslash sequences in C++. Once placed in the JSON body
// they decode to a newline and a quote.
const char kTspl[] = R"(SIZE 58 mm, 40 mm\nGAP 2 mm, 0 mm\nDENSITY 8\nSPEED 4\nCLS\n)"
                     R"(TEXT 50,40,\"3\",0,1,1,\"abc\"\nDMATRIX 200,40,60,60,\"123\"\nPRINT 1,1\n)";

// ZPL gets ~SD and ^PR lines put before it. TSPL is translated, with DENSITY and SPEED becoming
// those lines. A lowercase ^xa still counts as TSPL. ^XA inside a TEXT argument leaves the data
// untouched. A density of -1 and a speed of 0 add no lines. The lambda names each instance after
// Job::name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintJobs,
    ::testing::Values(
        Job{"ZplPassesThroughBehindTheOptionLines",
            R"({"printerId":"net-127.0.0.1","data":"^XA^FDhi^FS^XZ","density":10,"speed":3})",
            "~SD10\n^PR3\n^XA^FDhi^FS^XZ"},
        Job{"TsplIsTranslatedToZpl",
            std::string(R"({"printerId":"net-127.0.0.1","data":")") + kTspl + "\"}",
            "^XA\n^CI28\n~SD8\n^PR4\n^FO50,40^A0N,20,20^FDabc^FS\n"
            "^FO200,40^BXN,60,200^FD123^FS\n^XZ\n^XA\n^CI28\n^XZ\n"},
        Job{"LowerCaseStartCommandCountsAsTspl",
            R"({"printerId":"net-127.0.0.1","data":"^xa TEXT","speed":2})",
            "^PR2\n^XA\n^CI28\n^XZ\n"},
        Job{"CaretXaInsideTextCountsAsZpl",
            R"({"printerId":"net-127.0.0.1","data":"TEXT 1,1,\"0\",0,1,1,\"^XA\""})",
            "TEXT 1,1,\"0\",0,1,1,\"^XA\""},
        Job{"BlanksOnlyDeliverJustTheOptionLines",
            R"({"printerId":"net-127.0.0.1","data":"  \n ","density":-1,"speed":0})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Printers, APrinterGoneWithinTheCacheWindowGivesTheDeliveryError) {
  {
    vxtest::FakePrinter fake(Identifying("ZPL printer"));
    // Listing fills the cache, and the fake then closes at the end of the block.
    ASSERT_NE(Get("/printers").body, "null\n");
  }
  auto r = Print(R"({"printerId":"net-127.0.0.1","data":"^XA^XZ"})");
  // A delivery failure still gives HTTP 200; the failure is reported as success:false, with the
  // connection error, in the JSON body.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "{\"error\":\"не удалось подключиться к принтеру 127.0.0.1:9100: dial tcp "
            "127.0.0.1:9100: connect: connection refused\",\"success\":false}\n");
}

}  // namespace
}  // namespace agenttest
