// The read-ahead's node budget counts the known elements that precede one in the walk's
// pre-order. Child lists arrive in whatever order the application answers, so the tree is
// grown here out of pre-order, and after each list every known element's count is checked
// against the plain definition: the number of known tree positions smaller than its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "atspi/ReadAhead.h"

namespace quillfen::platform::linux_desktop::atspi {
namespace {

TEST(KnownElements, CountsThePrecedingKnownElementsInPreOrderAsListsArriveInAnyOrder) {
  struct Case {
    unsigned seed;
    std::uint32_t widest;  // the longest child list
    int lists;             // child lists that arrive
  };
  const Case cases[] = {{1, 3, 60}, {2, 12, 120}, {3, 40, 40}, {4, 1, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 random(c.seed);
    KnownElements known;
    std::vector<TreePosition> positions{{}};  // by number
    std::set<TreePosition> sorted{{}};
    std::vector<std::uint32_t> unread{0};  // known elements whose children have not arrived
    for (int list = 0; list < c.lists && !unread.empty(); ++list) {
      const std::size_t pick = random() % unread.size();
      const std::uint32_t parent = unread[pick];
      unread.erase(unread.begin() + static_cast<std::ptrdiff_t>(pick));
      // Some lists are empty, as a leaf's are.
      const std::uint32_t count = random() % (c.widest + 1);
      const std::uint32_t first = known.addChildren(parent, count);
      ASSERT_EQ(first, positions.size());
      for (std::uint32_t i = 0; i < count; ++i) {
        TreePosition position = positions[parent];
        position.push_back(i);
        positions.push_back(position);
        sorted.insert(position);
        unread.push_back(first + i);
      }
      ASSERT_EQ(known.size(), positions.size());
      for (std::uint32_t element = 0; element < positions.size(); ++element) {
        const auto expected = std::distance(sorted.begin(), sorted.find(positions[element]));
        ASSERT_EQ(known.preceding(element), expected) << "element " << element;
      }
    }
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop::atspi
