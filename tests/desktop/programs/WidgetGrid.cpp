// A GTK 3 window of N widgets for the tree benchmarks and the desktop tests of large trees:
//   qf_widget_grid APPLICATION_ID WIDGETS [rows|box|split [PAUSE_MS MARK_FILE]]
// Widgets of four kinds (label, button, check button, entry, in turn) inside one scrolled
// column. As "rows" (the default) ten to a row, each row a box of its own: nested boxes keep the
// start quick at thousands of widgets. As "box" all in the one column, as a long list or a
// spreadsheet's row of cells holds them: one container of WIDGETS children. As "split" the
// first half in rows, then the rest in one box inside another after them: a wide container far
// into the walk's order, known only once the rows' widgets are. There the column is named
// "column" and the box "tail" (their accessible names). The window
// publishes APPLICATION_ID, which is how the agent finds it. With PAUSE_MS, each SIGUSR1 makes
// the main loop answer nothing for that long, as an application busy building a large window
// does: MARK_FILE is written when the pause begins. It ends itself after ten minutes at the
// latest.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kPerRow = 10;

struct Shape {
  int widgets = 0;
  bool oneBox = false;
  bool split = false;
  int pauseMs = 0;
  std::string markFile;
};

GtkWidget* widgetAt(int index) {
  const std::string text = "item " + std::to_string(index);
  switch (index % 4) {
    case 0:
      return gtk_label_new(text.c_str());
    case 1:
      return gtk_button_new_with_label(text.c_str());
    case 2:
      return gtk_check_button_new_with_label(text.c_str());
    default: {
      GtkWidget* entry = gtk_entry_new();
      gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
      return entry;
    }
  }
}

void activate(GtkApplication* application, gpointer data) {
  const auto& shape = *static_cast<Shape*>(data);
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "Widget grid");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  GtkWidget* row = nullptr;
  GtkWidget* tail = nullptr;
  if (shape.split) {
    tail = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    atk_object_set_name(gtk_widget_get_accessible(column), "column");
    atk_object_set_name(gtk_widget_get_accessible(tail), "tail");
  }
  for (int i = 0; i < shape.widgets; ++i) {
    if (shape.oneBox) {
      gtk_box_pack_start(GTK_BOX(column), widgetAt(i), FALSE, FALSE, 0);
      continue;
    }
    if (tail != nullptr && i >= shape.widgets / 2) {
      if (i == shape.widgets / 2) {
        GtkWidget* wrapper = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(wrapper), tail, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), wrapper, FALSE, FALSE, 0);
      }
      gtk_box_pack_start(GTK_BOX(tail), widgetAt(i), FALSE, FALSE, 0);
      continue;
    }
    if (i % kPerRow == 0) {
      row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
      gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(row), widgetAt(i), FALSE, FALSE, 0);
  }
  gtk_container_add(GTK_CONTAINER(scrolled), column);
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  gtk_widget_show_all(window);
}

gboolean pauseAnswering(gpointer data) {
  const auto& shape = *static_cast<Shape*>(data);
  if (FILE* mark = std::fopen(shape.markFile.c_str(), "w")) {
    std::fputs("paused\n", mark);
    std::fclose(mark);
  }
  g_usleep(static_cast<gulong>(shape.pauseMs) * 1000);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const bool shaped =
      argc >= 4 && (std::strcmp(argv[3], "rows") == 0 || std::strcmp(argv[3], "box") == 0 ||
                    std::strcmp(argv[3], "split") == 0);
  if (!(argc == 3 || (argc == 4 && shaped) || (argc == 6 && shaped))) {
    return 64;
  }
  Shape shape{std::atoi(argv[2]), shaped && std::strcmp(argv[3], "box") == 0,
              shaped && std::strcmp(argv[3], "split") == 0, argc == 6 ? std::atoi(argv[4]) : 0,
              argc == 6 ? argv[5] : ""};
  alarm(600);
  GtkApplication* application = gtk_application_new(argv[1], G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(activate), &shape);
  if (shape.pauseMs > 0) {
    g_unix_signal_add(SIGUSR1, pauseAnswering, &shape);
  }
  char* only[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(application), 1, only);
  g_object_unref(application);
  return status;
}
