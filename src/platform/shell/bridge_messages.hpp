// The page's IPC: a script message handler with reply.
//
// Message (from the page script): "<key>:" followed by JSON {"cmd": text,
// "args": object}. Answer: the JSON text {"ok":true,"value":…} or
// {"ok":false,"error":"text"}. A message from a view that does not show an
// https page of the allowed origin (host and port), or without the key, gets
// no answer and a "[guard]" line. Payloads and answers are never logged.
// Commands "plugin:window|…" are the window's own; every other goes to the
// application's command hook, whose answer may come from any thread.
#pragma once
#include <webkit2/webkit2.h>

namespace lumra::shell::gtk {

class GtkWindowImpl;

class BridgeMessages {
 public:
  explicit BridgeMessages(GtkWindowImpl& window) : window_(window) {}
  BridgeMessages(const BridgeMessages&) = delete;
  BridgeMessages& operator=(const BridgeMessages&) = delete;

  // Registers the handler the page script posts to.
  bool connect(WebKitUserContentManager* content);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);

  GtkWindowImpl& window_;
};

}  // namespace lumra::shell::gtk
