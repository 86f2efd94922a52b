// What the application's toolkit (its ToolkitName and Version) asks of the requests. Learnt
// once per operation, before its tree read starts, and given to it: nothing it sends waits on
// the toolkit.
#pragma once

#include <string>

#include "atspi/AtspiProtocol.h"

namespace quillfen::platform::linux_desktop::atspi {

class RequestPipeline;

struct ToolkitTraits {
  // GTK 4 places its elements relative to their top-level window whatever coordinates are
  // asked for (4.8 answers screen requests so; later versions answer (0, 0) to them), so its
  // window coordinates are asked for and the window's place on screen is added. GTK 3 names
  // itself "gtk", GTK 4 "GTK".
  bool windowRelative = false;
  // GTK 4 reads a text to its end for an end beyond it, and answers (0, -1) with nothing: its
  // texts are asked so (valueRequest).
  bool textToEnd = false;
  // Qt's bridge takes a property's name from the second argument of every Properties call,
  // and GetAll has none: Qt 5 ends the application on it. Its name and identifier are asked
  // by a request each.
  bool answersGetAll = true;
  // GTK 4 (4.8) sets SHOWING on almost no widget on screen (its check boxes, entries and text
  // views are VISIBLE only): there an element is showing when it is visible.
  bool reportsShowing = true;
  // GTK 4's children are its widgets, so its lists are as long as a window has widgets: its
  // child lists are asked with an element's first requests, without waiting for the count.
  // Through the bus (GTK 4 offers no address of its own) that wait costs a turn of the
  // application per level (gtk4-widget-factory query 0.21 to 0.26 s, against 0.17 to 0.21 s).
  bool childListAtOnce = false;
};

// From the replies to the application's ToolkitName and Version (the defaults for a toolkit
// that does not say).
ToolkitTraits toolkitTraits(const Reply& name, const Reply& version);

// Asks the application of bus name `application` (one round trip; nothing when the pipeline's
// application has stopped answering).
ToolkitTraits learnToolkit(RequestPipeline& pipeline, const std::string& application);

}  // namespace quillfen::platform::linux_desktop::atspi
