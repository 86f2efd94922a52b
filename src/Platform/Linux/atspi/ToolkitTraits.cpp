#include "atspi/ToolkitTraits.h"

#include <strings.h>

#include <cstdlib>
#include <vector>

#include "atspi/RequestPipeline.h"

namespace quillfen::platform::linux_desktop::atspi {

ToolkitTraits toolkitTraits(const Reply& name, const Reply& version) {
  const auto toolkit = propertyValue<std::string>(name, DBUS_TYPE_STRING);
  const auto numbers = propertyValue<std::string>(version, DBUS_TYPE_STRING);
  ToolkitTraits traits;
  if (!toolkit) {
    return traits;
  }
  traits.answersGetAll = strcasecmp(toolkit->c_str(), "Qt") != 0;
  traits.windowRelative =
      strcasecmp(toolkit->c_str(), "GTK") == 0 && numbers && std::atoi(numbers->c_str()) >= 4;
  traits.textToEnd = traits.windowRelative;
  traits.reportsShowing = !traits.windowRelative;
  traits.childListAtOnce = traits.windowRelative;
  return traits;
}

ToolkitTraits learnToolkit(RequestPipeline& pipeline, const std::string& application) {
  std::vector<Request> ask;
  ask.push_back(property(application, kRootPath, kApplication, "ToolkitName"));
  ask.push_back(property(application, kRootPath, kApplication, "Version"));
  const auto replies = pipeline.call(ask);
  return toolkitTraits(replies[0], replies[1]);
}

}  // namespace quillfen::platform::linux_desktop::atspi
