// Accessibility over AT-SPI2, spoken on the accessibility bus: AT-SPI objects answer the
// Accessibility API's attribute names, roles are translated by RoleTable. Every request is
// bounded in time; nothing is cached beyond the elements of one application element.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "Platform/Platform.h"

namespace quillfen::platform::linux_desktop {

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility();
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  // The AT-SPI application of the process; an element whose reads fail when there is none.
  ElementRef applicationElement(std::int32_t processId) override;
  AttributeResult copyAttributeValue(const ElementRef& element,
                                     std::string_view attribute) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillfen::platform::linux_desktop
