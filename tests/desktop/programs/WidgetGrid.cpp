// A GTK 3 window of N widgets for the tree benchmarks and the desktop tests of large trees:
//   qf_widget_grid APPLICATION_ID WIDGETS
// Rows of ten widgets (label, button, check button, entry, in turn), each row a box of its own,
// inside one scrolled column: nested boxes keep the start quick at thousands of widgets. The
// window publishes APPLICATION_ID, which is how the agent finds it. It ends itself after ten
// minutes at the latest.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kPerRow = 10;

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
  const int widgets = *static_cast<int*>(data);
  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "Widget grid");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  GtkWidget* row = nullptr;
  for (int i = 0; i < widgets; ++i) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    return 64;
  }
  int widgets = std::atoi(argv[2]);
  alarm(600);
  GtkApplication* application = gtk_application_new(argv[1], G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(activate), &widgets);
  char* only[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(application), 1, only);
  g_object_unref(application);
  return status;
}
