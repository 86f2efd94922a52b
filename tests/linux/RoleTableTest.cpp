#include "rules/RoleTable.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillfen::platform::linux_desktop {
namespace {

TEST(RoleTable, MapsRolesToTheirClosestMacRole) {
  const struct {
    AtspiRole role;
    std::string_view macRole;
    ValueKind value;
  } cases[] = {
      {ATSPI_ROLE_PUSH_BUTTON, "AXButton", ValueKind::none},
      {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox", ValueKind::checked},
      {ATSPI_ROLE_CHECK_BOX, "AXCheckBox", ValueKind::checked},
      {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton", ValueKind::checked},
      {ATSPI_ROLE_TEXT, "AXTextField", ValueKind::text},
      {ATSPI_ROLE_ENTRY, "AXTextField", ValueKind::text},
      {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField", ValueKind::secret},
      {ATSPI_ROLE_LABEL, "AXStaticText", ValueKind::text},
      {ATSPI_ROLE_FRAME, "AXWindow", ValueKind::none},
      {ATSPI_ROLE_WINDOW, "AXWindow", ValueKind::none},
      {ATSPI_ROLE_DIALOG, "AXWindow", ValueKind::none},
      {ATSPI_ROLE_MENU_BAR, "AXMenuBar", ValueKind::none},
      {ATSPI_ROLE_MENU, "AXMenu", ValueKind::none},
      {ATSPI_ROLE_MENU_ITEM, "AXMenuItem", ValueKind::none},
      {ATSPI_ROLE_COMBO_BOX, "AXComboBox", ValueKind::none},
      {ATSPI_ROLE_SCROLL_PANE, "AXScrollArea", ValueKind::none},
      {ATSPI_ROLE_SCROLL_BAR, "AXScrollBar", ValueKind::number},
      {ATSPI_ROLE_SLIDER, "AXSlider", ValueKind::number},
      {ATSPI_ROLE_SPIN_BUTTON, "AXIncrementor", ValueKind::number},
      {ATSPI_ROLE_TABLE, "AXTable", ValueKind::none},
      {ATSPI_ROLE_TREE_TABLE, "AXOutline", ValueKind::none},
      {ATSPI_ROLE_LIST, "AXList", ValueKind::none},
      {ATSPI_ROLE_LIST_ITEM, "AXRow", ValueKind::text},
      {ATSPI_ROLE_TABLE_ROW, "AXRow", ValueKind::none},
      {ATSPI_ROLE_IMAGE, "AXImage", ValueKind::none},
      {ATSPI_ROLE_PROGRESS_BAR, "AXProgressIndicator", ValueKind::number},
      {ATSPI_ROLE_TOOL_BAR, "AXToolbar", ValueKind::none},
      {ATSPI_ROLE_PAGE_TAB_LIST, "AXTabGroup", ValueKind::none},
      {ATSPI_ROLE_PAGE_TAB, "AXRadioButton", ValueKind::selected},
      {ATSPI_ROLE_PANEL, "AXGroup", ValueKind::none},
      {ATSPI_ROLE_HEADING, "AXHeading", ValueKind::text},
      {ATSPI_ROLE_TABLE_CELL, "AXCell", ValueKind::text},
      {ATSPI_ROLE_COLUMN_HEADER, "AXCell", ValueKind::text},
      {ATSPI_ROLE_TABLE_ROW_HEADER, "AXCell", ValueKind::text},
      {ATSPI_ROLE_PARAGRAPH, "AXGroup", ValueKind::text},
      {ATSPI_ROLE_SECTION, "AXGroup", ValueKind::text},
      {ATSPI_ROLE_BLOCK_QUOTE, "AXGroup", ValueKind::text},
      {ATSPI_ROLE_PAGE, "AXGroup", ValueKind::text},
      {ATSPI_ROLE_LANDMARK, "AXGroup", ValueKind::text},
      {ATSPI_ROLE_LINK, "AXLink", ValueKind::none},
      {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea", ValueKind::none},
      {ATSPI_ROLE_DOCUMENT_TEXT, "AXTextArea", ValueKind::text},
      {ATSPI_ROLE_DOCUMENT_SPREADSHEET, "AXGroup", ValueKind::none},
      {ATSPI_ROLE_FORM, "AXGroup", ValueKind::none},
      {ATSPI_ROLE_FILLER, "AXGroup", ValueKind::none},
      {ATSPI_ROLE_SEPARATOR, "AXSplitter", ValueKind::none},
      {ATSPI_ROLE_APPLICATION, "AXApplication", ValueKind::none},
  };
  for (const auto& c : cases) {
    const RoleMapping mapping = roleMapping(c.role);
    EXPECT_EQ(mapping.macRole, c.macRole) << "role " << c.role;
    EXPECT_EQ(mapping.value, c.value) << "role " << c.role;
  }
}

TEST(RoleTable, EveryRoleNamesAKindOfElementExceptTheRolesThatNameNone) {
  const std::set<int> noKind = {ATSPI_ROLE_INVALID, ATSPI_ROLE_UNKNOWN, ATSPI_ROLE_EXTENDED,
                                ATSPI_ROLE_REDUNDANT_OBJECT};
  for (int role = 0; role < ATSPI_ROLE_LAST_DEFINED; ++role) {
    const std::string macRole(roleMapping(role).macRole);
    ASSERT_EQ(macRole.rfind("AX", 0), 0u) << "role " << role << " maps to " << macRole;
    EXPECT_EQ(macRole == "AXUnknown", noKind.contains(role)) << "role " << role;
  }
}

TEST(RoleTable, ValuesOutsideTheEnumerationAreUnknown) {
  for (const int role : {-1, static_cast<int>(ATSPI_ROLE_LAST_DEFINED), 1000}) {
    EXPECT_EQ(roleMapping(role).macRole, "AXUnknown") << "role " << role;
    EXPECT_EQ(roleMapping(role).value, ValueKind::none) << "role " << role;
  }
}

}  // namespace
}  // namespace quillfen::platform::linux_desktop
