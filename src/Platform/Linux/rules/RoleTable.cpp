// Every AtspiRole mapped to the closest macOS role. The switch has no default, so the compiler
// flags a role added to libatspi and left out here. Choices worth knowing:
// - toggle buttons are check boxes (macOS toggles are check boxes with a subrole); page tabs are
//   radio buttons inside a tab group, as AppKit's tab views expose them;
// - frames, dialogs, alerts and plain windows are all AXWindow;
// - list items and tree items are rows (AXRow); table and tree cells, and their headers, are
//   AXCell;
// - text and entry are AXTextField (multi-line text included; AT-SPI does not tell the two
//   apart by role); terminals and text documents are AXTextArea;
// - spin buttons are incrementors, level bars and ratings level indicators, dials sliders;
// - separators are AXSplitter; containers without a macOS counterpart (panel, filler,
//   sections, landmarks, ...) are AXGroup;
// - roles that name no kind of element (invalid, unknown, extended, redundant object) are
//   AXUnknown;
// - elements whose content is text answer it as their value, as text fields do: headings,
//   labels, table cells and headers, list items, and the text blocks among the groups
//   (paragraph, page, section, block quote, article, landmark, ...). Containers whose text is
//   only placeholders for their children (documents, panels, lists, tables, rows, forms) have
//   none; links neither, whose text macOS gives as their title.
#include "rules/RoleTable.h"

#include <atspi/atspi-constants.h>  // enumeration only; no libatspi call

namespace quillfen::platform::linux_desktop {
namespace {

constexpr RoleMapping kUnknown{"AXUnknown"};
constexpr RoleMapping kGroup{"AXGroup"};

RoleMapping mapRole(AtspiRole role) {
  using enum ValueKind;
  switch (role) {
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN:
    case ATSPI_ROLE_EXTENDED:
    case ATSPI_ROLE_REDUNDANT_OBJECT:
    case ATSPI_ROLE_LAST_DEFINED:
      return kUnknown;

    case ATSPI_ROLE_APPLICATION:
      return {"AXApplication"};
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_INPUT_METHOD_WINDOW:
      return {"AXWindow"};

    case ATSPI_ROLE_PUSH_BUTTON:
      return {"AXButton"};
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return {"AXMenuButton"};
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
      return {"AXCheckBox", checked};
    case ATSPI_ROLE_RADIO_BUTTON:
      return {"AXRadioButton", checked};
    case ATSPI_ROLE_PAGE_TAB:
      return {"AXRadioButton", selected};
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return {"AXTabGroup"};
    case ATSPI_ROLE_LINK:
      return {"AXLink"};

    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_EDITBAR:
      return {"AXTextField", text};
    case ATSPI_ROLE_PASSWORD_TEXT:
      return {"AXTextField", secret};
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_DOCUMENT_TEXT:
      return {"AXTextArea", text};
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_STATIC:
      return {"AXStaticText", text};
    case ATSPI_ROLE_HEADING:
      return {"AXHeading", text};
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_AUTOCOMPLETE:
      return {"AXComboBox"};
    case ATSPI_ROLE_DATE_EDITOR:
    case ATSPI_ROLE_CALENDAR:
      return {"AXDateField"};
    case ATSPI_ROLE_COLOR_CHOOSER:
      return {"AXColorWell"};

    case ATSPI_ROLE_MENU_BAR:
      return {"AXMenuBar"};
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return {"AXMenu"};
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return {"AXMenuItem"};

    case ATSPI_ROLE_SCROLL_PANE:
      return {"AXScrollArea"};
    case ATSPI_ROLE_SCROLL_BAR:
      return {"AXScrollBar", number};
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_DIAL:
      return {"AXSlider", number};
    case ATSPI_ROLE_SPIN_BUTTON:
      return {"AXIncrementor", number};
    case ATSPI_ROLE_PROGRESS_BAR:
      return {"AXProgressIndicator", number};
    case ATSPI_ROLE_LEVEL_BAR:
    case ATSPI_ROLE_RATING:
      return {"AXLevelIndicator", number};
    case ATSPI_ROLE_SPLIT_PANE:
      return {"AXSplitGroup"};
    case ATSPI_ROLE_SEPARATOR:
      return {"AXSplitter"};
    case ATSPI_ROLE_RULER:
      return {"AXRuler"};

    case ATSPI_ROLE_TABLE:
      return {"AXTable"};
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return {"AXOutline"};
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
    case ATSPI_ROLE_DESCRIPTION_LIST:
      return {"AXList"};
    case ATSPI_ROLE_LIST_ITEM:
      return {"AXRow", text};
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM:
      return {"AXRow"};
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
      return {"AXCell", text};
    case ATSPI_ROLE_DIRECTORY_PANE:
      return {"AXBrowser"};

    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_DESKTOP_ICON:
    case ATSPI_ROLE_ANIMATION:
    case ATSPI_ROLE_ARROW:
    case ATSPI_ROLE_CANVAS:
    case ATSPI_ROLE_CHART:
    case ATSPI_ROLE_IMAGE_MAP:
      return {"AXImage"};

    case ATSPI_ROLE_TOOL_BAR:
      return {"AXToolbar"};
    case ATSPI_ROLE_TOOL_TIP:
      return {"AXHelpTag"};
    case ATSPI_ROLE_DOCUMENT_WEB:
      return {"AXWebArea"};

    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_DESKTOP_FRAME:
    case ATSPI_ROLE_DRAWING_AREA:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_FOCUS_TRAVERSABLE:
    case ATSPI_ROLE_FONT_CHOOSER:
    case ATSPI_ROLE_GLASS_PANE:
    case ATSPI_ROLE_HTML_CONTAINER:
    case ATSPI_ROLE_INTERNAL_FRAME:
    case ATSPI_ROLE_LAYERED_PANE:
    case ATSPI_ROLE_OPTION_PANE:
    case ATSPI_ROLE_ROOT_PANE:
    case ATSPI_ROLE_STATUS_BAR:
    case ATSPI_ROLE_VIEWPORT:
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_EMBEDDED:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_NOTIFICATION:
    case ATSPI_ROLE_INFO_BAR:
    case ATSPI_ROLE_TITLE_BAR:
    case ATSPI_ROLE_AUDIO:
    case ATSPI_ROLE_VIDEO:
    case ATSPI_ROLE_LOG:
    case ATSPI_ROLE_MARQUEE:
    case ATSPI_ROLE_MATH:
    case ATSPI_ROLE_TIMER:
    case ATSPI_ROLE_MATH_FRACTION:
    case ATSPI_ROLE_MATH_ROOT:
    case ATSPI_ROLE_SUBSCRIPT:
    case ATSPI_ROLE_SUPERSCRIPT:
      return kGroup;

    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_PAGE:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_COMMENT:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_DEFINITION:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_DESCRIPTION_TERM:
    case ATSPI_ROLE_DESCRIPTION_VALUE:
    case ATSPI_ROLE_FOOTNOTE:
    case ATSPI_ROLE_CONTENT_DELETION:
    case ATSPI_ROLE_CONTENT_INSERTION:
    case ATSPI_ROLE_MARK:
    case ATSPI_ROLE_SUGGESTION:
      return {"AXGroup", text};
  }
  return kUnknown;
}

}  // namespace

RoleMapping roleMapping(int atspiRole) {
  if (atspiRole < 0 || atspiRole >= ATSPI_ROLE_LAST_DEFINED) {
    return kUnknown;
  }
  return mapRole(static_cast<AtspiRole>(atspiRole));
}

}  // namespace quillfen::platform::linux_desktop
