#include "AtspiAccessibility.h"

namespace quillfen::platform::linux_desktop {
namespace {
class NoElement final : public AXElement {};
}  // namespace

AtspiAccessibility::AtspiAccessibility() = default;
AtspiAccessibility::~AtspiAccessibility() = default;

ElementRef AtspiAccessibility::applicationElement(std::int32_t) {
  return std::make_shared<NoElement>();
}

AttributeResult AtspiAccessibility::copyAttributeValue(const ElementRef&, std::string_view) {
  return {kAXErrorCannotComplete, std::nullopt};
}

}  // namespace quillfen::platform::linux_desktop
