// A handle comes back to its own layer as that layer's type; null stays null; a handle of
// another layer is a programming error that ends the process with a message naming both.
#include <gtest/gtest.h>

#include <memory>

#include "Platform/Platform.h"

namespace quillfen::platform {
namespace {

class OwnElement final : public AXElement {};
class OtherElement final : public AXElement {};
class OwnImage final : public Image {
 public:
  std::int64_t width() const override { return 1; }
  std::int64_t height() const override { return 1; }
};
class OtherImage final : public Image {
 public:
  std::int64_t width() const override { return 1; }
  std::int64_t height() const override { return 1; }
};

TEST(HandleCast, GivesTheLayersOwnObjectBack) {
  const ElementRef element = std::make_shared<OwnElement>();
  EXPECT_EQ(handleCast<OwnElement>(element), element.get());
  EXPECT_EQ(handleCast<OwnElement>(element.get()), element.get());
  const OwnImage image;
  EXPECT_EQ(&handleCast<OwnImage>(static_cast<const Image&>(image)), &image);
  EXPECT_EQ(handleCast<OwnImage>(ImageRef{}), nullptr);
  EXPECT_EQ(handleCast<OwnElement>(ElementRef{}), nullptr);
}

TEST(HandleCastDeathTest, AHandleOfAnotherKindEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ElementRef element = std::make_shared<OtherElement>();
  EXPECT_DEATH(handleCast<OwnElement>(element),
               "platform handle of the wrong kind: .*OtherElement.* where .*OwnElement");
  const OtherImage image;
  EXPECT_DEATH(handleCast<OwnImage>(static_cast<const Image&>(image)),
               "platform handle of the wrong kind: .*OtherImage.* where .*OwnImage");
}

}  // namespace
}  // namespace quillfen::platform
