// Large trees of a real application (generated GTK 3 windows): a tree within the node budget is
// read whole, a larger one to exactly the budget, a read straight to the application answers as
// one through the bus, a scope's content under a budget of its own, an application slow to give its
// first answer is waited for, and one that stops answering is asked at most once per operation, so
// it costs one time-out each.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "BusWatch.h"
#include "DesktopTest.h"

namespace quillfen::desktop_test {
namespace {

using LargeTreeTest = DesktopTest;

constexpr int kBudget = 3000;

std::int64_t elementCount(const AgentRun& run, std::size_t receipt) {
  return run.receipt(receipt)
      .at("postActionStructuralState")
      .at("elementCount")
      .get<std::int64_t>();
}

// Objects below and including `root`, as AT-SPI shows them.
std::int64_t objectsBelow(const Accessible& root) {
  return static_cast<std::int64_t>(findAll(
                                       root, [](const Accessible&) { return true; }, 1000000)
                                       .size());
}

// How many objects precede the first one that `match` picks in the pre-order of `root`'s
// subtree; nullopt when none does.
std::optional<std::int64_t> positionOf(const Accessible& root,
                                       const std::function<bool(const Accessible&)>& match) {
  std::int64_t seen = 0;
  const std::function<bool(const Accessible&)> visit = [&](const Accessible& object) {
    if (match(object)) {
      return true;
    }
    ++seen;
    return std::ranges::any_of(object.children(), visit);
  };
  return visit(root) ? std::optional(seen) : std::nullopt;
}

TEST_F(LargeTreeTest, TreeWithinTheBudgetIsReadWholeAndALargerOneToExactlyTheBudget) {
  for (const int widgets : {1000, 3000}) {
    SCOPED_TRACE(std::to_string(widgets) + " widgets");
    const std::string id = "org.quillfen.Grid" + std::to_string(widgets);
    const ShownApp grid = startApp(QF_WIDGET_GRID_PATH, {id, std::to_string(widgets)});
    // The walk visits the application's subtree, then each window's subtree again.
    std::int64_t shown = objectsBelow(grid.application);
    for (const Accessible& window : grid.application.children()) {
      shown += objectsBelow(window);
    }
    ASSERT_GT(shown, widgets);
    const AgentRun run = runAgent(makeRequest(id, json::array({action("healthTick")})));
    ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
    EXPECT_EQ(elementCount(run, 0), std::min<std::int64_t>(shown, kBudget));
    if (widgets == 1000) {
      EXPECT_LT(shown, kBudget) << "the smaller window must fit in the budget";
    }
  }
}

// Straight to the application (only when asked for: the application keeps every connection
// it accepted) the requests are spread over several connections and their replies come back
// in no set order: every answer must still reach its own element. Otherwise the whole read
// goes through the bus.
TEST_F(LargeTreeTest, ReadStraightToTheApplicationAnswersAsOneThroughTheBus) {
  const std::string id = "org.quillfen.Grid1000";
  const ShownApp grid = startApp(QF_WIDGET_GRID_PATH, {id, "1000"});
  const json request = makeRequest(id, json::array({action("query")}));
  const std::string childLists =
      "type='method_call',interface='org.a11y.atspi.Accessible',member='GetChildren'";
  std::optional<int> askedThroughTheBus[2];
  AgentRun runs[2];
  for (const bool direct : {true, false}) {
    BusWatch lists(busNameOf(grid.application), childLists);
    ASSERT_TRUE(lists.monitoring()) << "cannot watch the accessibility bus";
    runs[direct] = runAgent(request, direct ? EnvironmentChange().set("QUILLFEN_ATSPI_DIRECT", "1")
                                            : EnvironmentChange());
    askedThroughTheBus[direct] = lists.countSoFar();
    ASSERT_EQ(runs[direct].process.exitStatus, 0) << runs[direct].transcript();
  }
  const json& read = runs[true].receipt(0).at("queryResult");
  ASSERT_GT(read.size(), 2000u) << runs[true].transcript();
  EXPECT_EQ(read, runs[false].receipt(0).at("queryResult"));
  ASSERT_TRUE(askedThroughTheBus[true] && askedThroughTheBus[false])
      << "the monitor did not see the test's own call";
  EXPECT_EQ(*askedThroughTheBus[true], 0);
  EXPECT_GT(*askedThroughTheBus[false], 100);
}

// A query that selects asks the application for the frames of its matches only, and answers
// as the selection of the whole tree read at once.
TEST_F(LargeTreeTest, SelectingQueryAsksForTheFramesOfItsMatchesOnly) {
  const std::string id = "org.quillfen.GridFrames";
  const ShownApp grid = startApp(QF_WIDGET_GRID_PATH, {id, "400"});
  const auto buttons = findAll(
      grid.application, [](const Accessible& object) { return object.role() == "push button"; });
  ASSERT_GE(buttons.size(), 100u);
  const EnvironmentChange throughTheBus = EnvironmentChange().set("QUILLFEN_ATSPI_BUS_ONLY", "1");

  const AgentRun whole = runAgent(makeRequest(id, json::array({action("query")})));
  ASSERT_EQ(whole.process.exitStatus, 0) << whole.transcript();
  json expected = json::array();
  for (const json& element : whole.receipt(0).at("queryResult")) {
    if (element.at("role") == "AXButton") {
      expected.push_back(element);
    }
  }

  BusWatch frames(busNameOf(grid.application),
                  "type='method_call',interface='org.a11y.atspi.Component',member='GetExtents'");
  ASSERT_TRUE(frames.monitoring()) << "cannot watch the accessibility bus";
  const AgentRun selecting = runAgent(
      makeRequest(id, json::array({action("query", {{"selector", {{"role", "AXButton"}}}})})),
      throughTheBus);
  const auto asked = frames.countSoFar();
  ASSERT_EQ(selecting.process.exitStatus, 0) << selecting.transcript();
  // Each button is listed twice (below the application and from its window list), and read once.
  EXPECT_EQ(selecting.receipt(0).at("queryResult"), expected);
  EXPECT_EQ(expected.size(), 2 * buttons.size());
  ASSERT_TRUE(asked) << "the monitor did not see the test's own call";
  EXPECT_EQ(*asked, static_cast<int>(buttons.size()));
}

// An application whose main loop is busy (as while it builds a large window) when the agent
// first asks it, and stays so past one request's time-out, is waited for and read whole.
TEST_F(LargeTreeTest, ApplicationSlowToGiveItsFirstAnswerIsReadWhole) {
  const std::string id = "org.quillfen.GridSlowStart";
  const TempDir dir;
  const std::string mark = dir.path() + "/paused";
  const ShownApp grid = startApp(QF_WIDGET_GRID_PATH, {id, "1000", "rows", "2500", mark});
  std::int64_t shown = objectsBelow(grid.application);
  for (const Accessible& window : grid.application.children()) {
    shown += objectsBelow(window);
  }
  ASSERT_EQ(kill(grid.process->pid(), SIGUSR1), 0);
  ASSERT_TRUE(waitUntil([&] { return access(mark.c_str(), F_OK) == 0; }));
  const AgentRun run = runAgent(makeRequest(id, json::array({action("healthTick")})));
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  const json& state = run.receipt(0).at("postActionStructuralState");
  EXPECT_EQ(elementCount(run, 0), shown) << run.transcript();
  EXPECT_FALSE(state.contains("truncated")) << run.transcript();
}

// A scope's content is walked with a budget of its own, and read so: a wide container far into
// the tree is read whole when its children fit that budget, though they do not fit what the
// walk that found it left, and one that does not fit is reported cut.
TEST_F(LargeTreeTest, ScopesContentIsReadUnderItsOwnBudget) {
  constexpr int kScopeBudget = 200;
  const std::string id = "org.quillfen.GridScoped";
  // 120 widgets in rows, then a box of 120.
  const ShownApp grid = startApp(QF_WIDGET_GRID_PATH, {id, "240", "split"});
  const auto named = [](std::string name) {
    return [name](const Accessible& object) { return object.name() == name; };
  };
  struct Case {
    const char* scope;  // its accessible name
    bool fits;
    json within;
  };
  const json inColumn = {{"title", "column"}};
  const Case cases[] = {
      {"tail", true, {{"title", "tail"}}},
      {"column", false, inColumn},
      // A scope found by a scope's walk: its content is read from it all the same.
      {"tail", true, {{"title", "tail"}, {"within", inColumn}}},
  };
  json queries = json::array();
  for (const Case& c : cases) {
    queries.push_back(action("query", {{"selector", {{"within", c.within}}}}));
  }
  json request = makeRequest(id, queries);
  request["nodeBudget"] = kScopeBudget;
  request["reportTruncation"] = true;
  const AgentRun run = runAgent(request);
  ASSERT_EQ(run.process.exitStatus, 0) << run.transcript();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.within.dump());
    const auto scope = findFirst(grid.application, named(c.scope));
    const auto before = positionOf(grid.application, named(c.scope));
    ASSERT_TRUE(scope && before);
    const std::int64_t below = objectsBelow(*scope);
    // The scope is found within the budget, but its content does not fit what is left of it.
    ASSERT_LT(*before, kScopeBudget);
    ASSERT_GT(*before + below, kScopeBudget);
    ASSERT_EQ(below <= kScopeBudget, c.fits) << below;
    const json& receipt = run.receipt(i);
    EXPECT_EQ(receipt.at("queryResult").size(), std::min<std::int64_t>(below, kScopeBudget));
    if (c.fits) {
      EXPECT_FALSE(receipt.contains("truncated")) << run.transcript();
    } else {
      EXPECT_EQ(receipt.value("truncated", ""), "budget") << run.transcript();
    }
  }
}

TEST_F(LargeTreeTest, StoppedApplicationIsAskedAtMostOncePerOperation) {
  const std::string id = "org.quillfen.GridStopped";
  const ShownApp grid = startApp(QF_WIDGET_GRID_PATH, {id, "300"});
  BusWatch calls(busNameOf(grid.application), "type='method_call'");
  ASSERT_TRUE(calls.monitoring()) << "cannot watch the accessibility bus";
  const pid_t pid = grid.process->pid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // Four tree reads: the query, and the structural state of each of the three receipts.
  const AgentRun run = runAgent(
      makeRequest(id, json::array({action("healthTick"), action("query"), action("healthTick")})),
      {}, std::chrono::seconds(30));
  const auto asked = calls.countSoFar();
  kill(pid, SIGCONT);
  ASSERT_FALSE(run.process.timedOut) << run.transcript();
  ASSERT_EQ(run.response.at("receipts").size(), 3u) << run.transcript();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_LE(elementCount(run, i), 1) << run.transcript();
  }
  ASSERT_TRUE(asked) << "the monitor did not see the test's own call";
  // Each read waits for one unanswered request at most, then gives the application up.
  EXPECT_GE(*asked, 1);
  EXPECT_LE(*asked, 4);
}

}  // namespace
}  // namespace quillfen::desktop_test
