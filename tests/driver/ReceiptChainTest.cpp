// The receipt chain over responses the router makes on the simulated desktop, checked by the
// agent's own links and by scripts/verify-receipts, which must form the canonical bytes exactly
// as the agent does (non-ASCII text, numbers with fractions and exponents, nested objects).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AXCGDriver/AXCGDriver.h"
#include "ActionRouter.h"
#include "JsonWriter.h"
#include "ReceiptChain.h"
#include "SimulatedDesktop.h"

namespace quillfen {
namespace {

using ::testing::HasSubstr;

constexpr const char* kApp = "com.example.notes";

void writeWhole(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct ScriptRun {
  int status = -1;
  std::string output;  // standard output and error together
};

ScriptRun verify(const std::vector<std::string>& arguments) {
  std::string command = std::string(QF_VERIFY_RECEIPTS);
  for (const auto& argument : arguments) {
    command += " '" + argument + "'";
  }
  command += " 2>&1";
  ScriptRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 4096> buffer{};
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    run.output.append(buffer.data(), got);
  }
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ReceiptChainTest : public ::testing::Test {
 protected:
  ReceiptChainTest()
      : directory(std::filesystem::temp_directory_path() /
                  ("qf-chain-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(directory);
    sim.addDirectory(directory.string());
    auto& app = sim.runApp(kApp);
    sim.setFrontmost(kApp);
    sim.placeWindow(kApp, 0, 0, 1440, 900);
    auto& window = app.root().child("win").role("AXWindow").title("Notizen – ünïcödé ✓");
    app.root().window(window);
    // Fractions, and a coordinate that Python would render otherwise (4059830810010669.0).
    window.child("ok")
        .role("AXButton")
        .title("Größe \"ok\"\t")
        .position(10.25, 20.5)
        .size(80.125, 4059830810010669.0);
    window.child("memo")
        .role("AXTextField")
        .title("日本語")
        .value("a\\b")
        .position(0.1, 1e-7)
        .size(3.3, 1e21);
  }
  ~ReceiptChainTest() override { std::filesystem::remove_all(directory); }

  // The response to the request's bytes as run mode makes it, written where the script reads
  // it, the screenshots copied out of the simulated desktop to their recorded paths.
  std::string respond(const std::string& requestBytes) {
    DriverRequest request = decodeRequest(requestBytes);
    AXCGDriver driver(sim, 3000, 1.5, kApp);
    Clock clock = Clock::fixed(Clock::TimePoint{}, "id-");
    clock.elapsed = [this] { return sim.now(); };
    ActionRouter router(driver, std::move(clock), 1, 0);
    DriverResponse response = router.run(request);
    if (request.reportDigests) {
      chainReceipts(response, requestBytes, sim);
    }
    for (const auto& receipt : response.receipts) {
      if (receipt.screenshotPath) {
        writeWhole(*receipt.screenshotPath, sim.file(*receipt.screenshotPath).value_or(""));
      }
    }
    const std::string text = *renderDocument(toJson(response));
    writeWhole(directory / "response.json", text);
    writeWhole(directory / "request.json", requestBytes);
    return text;
  }

  std::string requestText() const {
    return R"({"sessionId": "s", "seatLease": "l", "targetBundleId": "com.example.notes",
  "reportDigests": true, "reportDurations": true, "includeStates": true,
  "screenshotDir": ")" +
           directory.string() + R"(",
  "actions": [
    {"kind": "query", "label": "alles – überall"},
    {"kind": "screenshot"},
    {"kind": "click", "selector": {"role": "AXButton"}},
    {"kind": "assert", "selector": {"role": "AXNope"}}
  ]})";
  }

  std::string response() const { return (directory / "response.json").string(); }
  std::string request() const { return (directory / "request.json").string(); }

  std::filesystem::path directory;
  sim::SimulatedDesktop sim;
};

TEST_F(ReceiptChainTest, EveryLinkIsTheDigestOfThePreviousAndTheCanonicalReceipt) {
  const std::string bytes = requestText();
  const auto document = nlohmann::json::parse(respond(bytes));
  ASSERT_EQ(document["receipts"].size(), 4U);
  EXPECT_EQ(document["requestSha256"], sha256Hex(sim, bytes));
  std::string previous = document["requestSha256"];
  for (const auto& receipt : document["receipts"]) {
    nlohmann::json without = receipt;
    without.erase("chainSha256");
    EXPECT_EQ(receipt["chainSha256"], sha256Hex(sim, previous + canonicalJson(without)));
    previous = receipt["chainSha256"];
  }
  const auto& shot = document["receipts"][1];
  EXPECT_EQ(shot["screenshotSha256"],
            sha256Hex(sim, sim.file(shot["screenshotPath"].get<std::string>()).value()));
  EXPECT_FALSE(document["receipts"][0].contains("screenshotSha256"));
}

TEST_F(ReceiptChainTest, TheScriptFormsTheAgentsCanonicalBytes) {
  respond(requestText());
  const ScriptRun intact = verify({response(), request()});
  EXPECT_EQ(intact.status, 0) << intact.output;
  EXPECT_THAT(intact.output, HasSubstr("4 receipts intact"));
}

TEST_F(ReceiptChainTest, TheScriptNamesTheReceiptThatBreaksTheChain) {
  const std::string original = respond(requestText());
  const auto document = nlohmann::json::parse(original);
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> tamper;
    const char* named;
  };
  const Case cases[] = {
      {"a value altered", [](nlohmann::json& d) { d["receipts"][2]["succeeded"] = false; },
       "receipts[2] (receiptId id-"},
      {"a text altered",
       [](nlohmann::json& d) { d["receipts"][0]["queryResult"][1]["title"] = "Grösse"; },
       "receipts[0] (receiptId id-"},
      {"a receipt dropped", [](nlohmann::json& d) { d["receipts"].erase(1); },
       "receipts[1] (receiptId id-"},
      {"two receipts swapped",
       [](nlohmann::json& d) { std::swap(d["receipts"][1], d["receipts"][2]); },
       "receipts[1] (receiptId id-"},
      {"the last receipt dropped", [](nlohmann::json& d) { d["receipts"].erase(3); },
       "3 receipts for 4 actions"},
      {"another request", [](nlohmann::json& d) { d["requestSha256"] = std::string(64, 'a'); },
       "requestSha256 is not the digest of"},
  };
  for (const auto& c : cases) {
    nlohmann::json tampered = document;
    c.tamper(tampered);
    writeWhole(response(), *renderDocument(tampered));
    const ScriptRun run = verify({response(), request()});
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.named)) << c.name;
  }
  // A number written another way is another text, though Python reads the same value.
  std::string respelled = original;
  const auto at = respelled.find("4.059830810010669e+15");
  ASSERT_NE(at, std::string::npos);
  respelled.replace(at, 21, "4059830810010669.0");
  writeWhole(response(), respelled);
  EXPECT_EQ(verify({response()}).status, 1);
}

TEST_F(ReceiptChainTest, AReplacedScreenshotIsCaught) {
  const auto document = nlohmann::json::parse(respond(requestText()));
  const std::string path = document["receipts"][1]["screenshotPath"];
  writeWhole(path, "PNG another picture");
  const ScriptRun run = verify({response()});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("receipts[1] (receiptId id-"));
  EXPECT_THAT(run.output, HasSubstr("the screenshot at " + path + " is not the one taken"));
  // Gone is not replaced: the chain alone is checked.
  std::filesystem::remove(path);
  EXPECT_EQ(verify({response()}).status, 0);
}

TEST_F(ReceiptChainTest, WithoutReportDigestsTheResponseHasNoDigests) {
  std::string bytes = requestText();
  bytes.replace(bytes.find("\"reportDigests\": true"), 21, "\"reportDigests\": false");
  const auto document = nlohmann::json::parse(respond(bytes));
  EXPECT_FALSE(document.contains("requestSha256"));
  for (const auto& receipt : document["receipts"]) {
    EXPECT_FALSE(receipt.contains("chainSha256"));
    EXPECT_FALSE(receipt.contains("screenshotSha256"));
  }
  EXPECT_EQ(verify({response()}).status, 1);
}

}  // namespace
}  // namespace quillfen

namespace quillfen {
namespace {

// The fenced blocks of the documentation's worked example, in order.
std::vector<std::string> workedExample() {
  std::ifstream in(QF_EXTENSIONS_DOC);
  const std::string doc{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> blocks;
  std::size_t at = doc.find("### Worked example");
  const std::size_t end = doc.find("\n## ", at);
  while (at != std::string::npos && (at = doc.find("```", at)) < end) {
    const std::size_t open = doc.find('\n', at) + 1;
    const std::size_t close = doc.find("```", open);
    blocks.push_back(doc.substr(open, close - open));
    at = close + 3;
  }
  return blocks;
}

TEST(ReceiptChainExample, TheDocumentedExampleIsWhatTheAgentAnswers) {
  const auto blocks = workedExample();
  ASSERT_EQ(blocks.size(), 3U) << "request, response, and the first receipt's hash input";
  sim::SimulatedDesktop sim;
  auto& app = sim.runApp(kApp);
  sim.setFrontmost(kApp);
  // The window only in "AXWindows", so that the walk meets it once.
  const auto holder = std::make_shared<sim::SimElement>("holder");
  auto& window = holder->child("win").role("AXWindow");
  app.root().window(window);
  window.child("ok").role("AXButton").title("Größe").position(10.25, 20).size(80.5, 24);

  AXCGDriver driver(sim, 3000, 1.5, kApp);
  ActionRouter router(driver, Clock::fixed(Clock::TimePoint{}, "id-"), 1, 0);
  const std::string& request = blocks[0];
  DriverResponse response = router.run(decodeRequest(request));
  chainReceipts(response, request, sim);
  EXPECT_EQ(*renderDocument(toJson(response)), blocks[1]);
  EXPECT_EQ(chainInput(*response.requestSha256, response.receipts.at(0)) + "\n", blocks[2]);

  const auto directory =
      std::filesystem::temp_directory_path() / ("qf-chain-example-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  writeWhole(directory / "response.json", blocks[1]);
  writeWhole(directory / "request.json", request);
  const ScriptRun run =
      verify({(directory / "response.json").string(), (directory / "request.json").string()});
  std::filesystem::remove_all(directory);
  EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
}  // namespace quillfen
