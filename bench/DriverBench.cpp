// The driver's own cost per element: a 3000-element walk over the simulated desktop (journal
// off), the simulated desktop's reads alone for the same tree, and the selection rule over 3000
// elements.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "AXCGDriver/AXCGDriver.h"
#include "Settings.h"
#include "SimulatedDesktop.h"
#include "UIDriver.h"

namespace quillfen {
namespace {

constexpr const char* kApp = "com.example.bench";
constexpr std::int64_t kNodes = 3000;

// A root, 50 windows and 59 controls in each: 1 + 50 + 2950 = 3001 elements, one beyond the
// budget, every one with all six attributes readable.
void buildTree(sim::SimApp& app) {
  for (int w = 0; w < 50; ++w) {
    const std::string number = std::to_string(w);
    auto& window = app.root().child(std::string("w").append(number));
    window.role("AXWindow").title(std::string("Window ").append(number)).position(0, 0);
    window.size(800, 600);
    for (int c = 0; c < 59; ++c) {
      const std::string name = std::string(number).append(".").append(std::to_string(c));
      window.child(std::string("c").append(name))
          .role(c % 3 == 0   ? "AXButton"
                : c % 3 == 1 ? "AXTextField"
                             : "AXStaticText")
          .title(std::string("Control ").append(name))
          .identifier(std::string("id").append(name))
          .value(std::string("value of ").append(name))
          .position(c, w)
          .size(80, 24);
    }
  }
}

void BM_QueryWalk(benchmark::State& state) {
  sim::SimulatedDesktop desktop;
  buildTree(desktop.runApp(kApp));
  desktop.setJournalEnabled(false);
  AXCGDriver driver(desktop, kNodes, kFocusTimeout);
  for (auto _ : state) {
    auto elements = driver.query(kApp, std::nullopt, true);
    benchmark::DoNotOptimize(elements);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_QueryWalk)->Unit(benchmark::kMicrosecond);

void BM_StructuralState(benchmark::State& state) {
  sim::SimulatedDesktop desktop;
  buildTree(desktop.runApp(kApp));
  desktop.setJournalEnabled(false);
  AXCGDriver driver(desktop, kNodes, kFocusTimeout);
  for (auto _ : state) {
    auto summary = driver.structuralState(kApp);
    benchmark::DoNotOptimize(summary);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_StructuralState)->Unit(benchmark::kMicrosecond);

// The same eight reads per element straight from the simulated desktop: subtracting this from
// BM_QueryWalk leaves the driver's own cost.
void BM_SimulatedReadsOnly(benchmark::State& state) {
  sim::SimulatedDesktop desktop;
  auto& app = desktop.runApp(kApp);
  buildTree(app);
  desktop.setJournalEnabled(false);
  std::vector<platform::ElementRef> elements{app.rootElement};
  for (std::size_t i = 0; i < elements.size() && elements.size() < kNodes; ++i) {
    auto children = desktop.copyAttributeValue(elements[i], "AXChildren");
    for (const auto& child : std::get<std::vector<platform::ElementRef>>(*children.value)) {
      if (elements.size() < kNodes) {
        elements.push_back(child);
      }
    }
  }
  const char* attributes[] = {"AXRole",  "AXTitle",    "AXIdentifier", "AXValue",
                              "AXValue", "AXPosition", "AXSize",       "AXChildren"};
  for (auto _ : state) {
    for (const auto& element : elements) {
      for (const char* attribute : attributes) {
        auto result = desktop.copyAttributeValue(element, attribute);
        benchmark::DoNotOptimize(result);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SimulatedReadsOnly)->Unit(benchmark::kMicrosecond);

std::vector<ElementInfo> candidates() {
  std::vector<ElementInfo> elements;
  for (std::int64_t i = 0; i < kNodes; ++i) {
    ElementInfo element;
    element.role = i % 3 == 0 ? "AXButton" : "AXTextField";
    element.title = "Control number " + std::to_string(i) + (i % 100 == 0 ? " Save" : "");
    element.identifier = "id" + std::to_string(i);
    element.valuePresent = true;
    element.value = "some text of element " + std::to_string(i);
    element.frame = Rect{1, 2, 3, 4};
    elements.push_back(std::move(element));
  }
  return elements;
}

void BM_SelectionRule(benchmark::State& state) {
  const auto elements = candidates();
  ElementSelector selector;
  selector.role = "AXButton";
  selector.title = "save";
  for (auto _ : state) {
    auto selected = selectElements(elements, selector);
    benchmark::DoNotOptimize(selected);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SelectionRule)->Unit(benchmark::kMicrosecond);

void BM_SelectionRuleValueContains(benchmark::State& state) {
  const auto elements = candidates();
  ElementSelector selector;
  selector.valueContains = "ELEMENT 29";
  for (auto _ : state) {
    auto selected = selectElements(elements, selector);
    benchmark::DoNotOptimize(selected);
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SelectionRuleValueContains)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillfen

BENCHMARK_MAIN();
