// The smallest comparable program: one GTK window with a WebKitWebView on the
// page named by LUMRA_TEST_PAGE_URL, a script message handler with reply that
// answers every call with the version, and the same api shape as the real
// page script for get_agent_version. Used only as the benchmark's baseline.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

const char* kScript = R"JS(
(function () {
  var h = window.webkit.messageHandlers.lumra;
  function invoke(cmd, args) {
    return h.postMessage('k:' + JSON.stringify({cmd: cmd, args: args || {}})).then(function (reply) {
      var e = JSON.parse(reply);
      if (e.ok) return e.value;
      throw e.error;
    });
  }
  window.pywebview = {api: {get_agent_version: function () { return invoke('get_agent_version'); }}};
  window.dispatchEvent(new Event('pywebviewready'));
})();
)JS";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":\"1.1.32\"}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void activate(GtkApplication* app, gpointer) {
  const char* url = std::getenv("LUMRA_TEST_PAGE_URL");
  const char* cert_file = std::getenv("LUMRA_TEST_PAGE_CERT");
  if (cert_file != nullptr) {
    if (GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_file, nullptr)) {
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), cert, "localhost");
      g_object_unref(cert);
    }
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::lumra", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "lumra", nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Lumra");
  gtk_window_set_default_size(GTK_WINDOW(window), 630, 780);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url ? url : "about:blank");
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new("app.lumra.BenchMinimal", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
