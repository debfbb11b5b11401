// Handing work to the main loop: an idle source on the default context.
// (g_main_context_invoke would run the work on the calling thread whenever
// that thread can take the context, which a pool thread can once the loop
// has ended.)
#include "desktop/main_thread.h"

#include <glib.h>

#include <utility>

namespace tf {

void run_on_main(std::function<void()> work) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    work();
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace tf
