#include "UIDriver.h"

#include <algorithm>

#include "Text.h"

namespace quillfen {

namespace {

// Lower-cased canonical substring search; an absent haystack counts as the empty text and an
// empty fragment is never contained.
bool containsFolded(const std::optional<std::string>& haystack, const std::string& fragment) {
  return text::canonicalContains(text::toLower(haystack.value_or("")), text::toLower(fragment));
}

}  // namespace

Point UIDriver::resolveClickPoint(const std::string& bundleId, const ElementSelector& selector) {
  return resolveFrame(bundleId, selector).center();
}

bool hasState(const std::optional<std::vector<ElementState>>& states, ElementState state) {
  return states && std::ranges::find(*states, state) != states->end();
}

DriverError notEnabled(const ElementSelector& selector) {
  return DriverError::osFailure("element " + describe(selector) + " is not enabled");
}

DriverError notShowing(const ElementSelector& selector) {
  return DriverError::osFailure("element " + describe(selector) + " is not showing");
}

void removeStates(std::vector<ElementInfo>& elements) {
  for (auto& element : elements) {
    element.states.reset();
  }
}

Rect UIDriver::resolveFrame(const std::string& bundleId, const ElementSelector& selector) {
  const auto matches = query(bundleId, selector, /*includeValues=*/false);
  // Only the first match counts, even when it has no frame and a later one does.
  if (matches.empty() || !matches.front().frame) {
    throw DriverError::elementNotFound(describe(selector));
  }
  return *matches.front().frame;
}

std::string describe(const ElementSelector& selector) {
  std::string out;
  const auto add = [&out](std::string_view key, std::string_view value) {
    if (!out.empty()) {
      out += ',';
    }
    out += key;
    out += value;
  };
  if (selector.role) {
    add("role=", *selector.role);
  }
  if (selector.title) {
    add("title~=", *selector.title);
  }
  if (selector.identifier) {
    add("id=", *selector.identifier);
  }
  if (selector.valueContains) {
    add("value~=", *selector.valueContains);
  }
  if (selector.index) {
    add("index=", std::to_string(*selector.index));
  }
  if (selector.states) {
    std::string names;
    for (const auto state : *selector.states) {
      names += names.empty() ? "" : "+";
      names += rawValue(state);
    }
    add("states=", names);
  }
  if (selector.within) {
    add("within(", describe(*selector.within) + ")");
  }
  return out.empty() ? "<any>" : out;
}

bool matchesCriteria(const ElementInfo& candidate, const ElementSelector& selector) {
  if (selector.role && !text::canonicalEquals(candidate.role, *selector.role)) {
    return false;
  }
  if (selector.title && !containsFolded(candidate.title, *selector.title)) {
    return false;
  }
  if (selector.identifier && candidate.identifier != selector.identifier) {
    return false;
  }
  if (selector.valueContains && !containsFolded(candidate.value, *selector.valueContains)) {
    return false;
  }
  if (selector.states) {
    for (const auto state : *selector.states) {
      if (!hasState(candidate.states, state)) {
        return false;
      }
    }
  }
  return true;
}

std::vector<std::size_t> selectPositions(const std::vector<ElementInfo>& candidates,
                                         const ElementSelector& selector) {
  std::vector<std::size_t> selected;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (matchesCriteria(candidates[i], selector)) {
      selected.push_back(i);
    }
  }
  // An index out of range keeps every match rather than emptying the result.
  if (selector.index && *selector.index >= 0 &&
      static_cast<std::uint64_t>(*selector.index) < selected.size()) {
    const std::size_t only = selected[static_cast<std::size_t>(*selector.index)];
    selected.assign(1, only);
  }
  return selected;
}

std::vector<ElementInfo> selectElements(const std::vector<ElementInfo>& candidates,
                                        const ElementSelector& selector) {
  std::vector<ElementInfo> selected;
  for (const std::size_t position : selectPositions(candidates, selector)) {
    selected.push_back(candidates[position]);
  }
  return selected;
}

void removeValues(std::vector<ElementInfo>& elements) {
  for (auto& element : elements) {
    element.value.reset();
  }
}

std::optional<Rect> UIDriver::checkElement(const std::string& bundleId,
                                           const ElementSelector& selector) {
  const auto found = query(bundleId, selector, /*includeValues=*/false);
  if (found.empty()) {
    throw DriverError::elementNotFound(describe(selector));
  }
  return found.front().frame;
}

}  // namespace quillfen
