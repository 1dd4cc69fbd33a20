#include "platform/shell/bridge_messages.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "base/json_read.hpp"
#include "base/log.hpp"
#include "platform/shell/gtk_window.hpp"

namespace lumra::shell::gtk {

namespace {

constexpr std::size_t kMaxMessageBytes = 16u * 1024u * 1024u;
constexpr const char* kHandlerName = "lumra";

bool same_bytes_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string envelope_ok(const nlohmann::ordered_json& value) {
  nlohmann::ordered_json e;
  e["ok"] = true;
  e["value"] = value;
  return e.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string envelope_error(const std::string& text) {
  nlohmann::ordered_json e;
  e["ok"] = false;
  e["error"] = text;
  return e.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A pending reply to the page. Only touched on the loop's thread; released
// there too, whichever thread drops the last reference. Dropped after the
// loop has ended, it is left as it is: its objects belong to the ended loop
// and the process is ending.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::shared_ptr<LoopGate> gate;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<LoopGate> g)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), gate(std::move(g)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    auto* r = reply;
    auto* c = context;
    (void)gate->run_or_post([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  void send(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

}  // namespace

bool BridgeMessages::connect(WebKitUserContentManager* content) {
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_message), this);
  return webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
}

gboolean BridgeMessages::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  auto* self = static_cast<BridgeMessages*>(data);
  try {
    self->handle(value, reply);
  } catch (...) {
    // Nothing may escape into the toolkit; the call is answered when possible.
    try {
      PendingReply(reply, jsc_value_get_context(value), self->window_.host().gate())
          .send(envelope_error("Vnitřní chyba při vyřizování zprávy."));
    } catch (...) {
    }
  }
  return TRUE;
}

void BridgeMessages::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
  GtkWindowImpl& window = window_;
  if (!window.alive()) return;
  const WindowSpec& settings = window.window_spec();
  if (!window.shows_allowed_page()) {
    note("[guard] LMR313 IPC zpráva ze stránky mimo " + settings.ipc_host + " odmítnuta");
    return;
  }
  if (!jsc_value_is_string(value)) {
    note("[guard] LMR313 IPC zpráva bez klíče odmítnuta");
    return;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  std::string_view view(text);
  std::string prefix = settings.ipc_key + ":";
  if (settings.ipc_key.empty() || view.size() < prefix.size() ||
      !same_bytes_constant_time(view.substr(0, prefix.size()), prefix)) {
    note("[guard] LMR313 IPC zpráva bez klíče odmítnuta");
    return;
  }
  view.remove_prefix(prefix.size());
  // The page is in use: from now on nothing stops or reloads it for time.
  window.loading().bridge_called();

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), window.host().gate());
  auto answer_now = [&](const std::string& envelope) { pending->send(envelope); };

  if (view.size() > kMaxMessageBytes) {
    answer_now(envelope_error("Zpráva pro Lumra je příliš velká."));
    return;
  }
  auto parsed = jsonread::parse_strict(view);
  if (!parsed) {
    answer_now(envelope_error("Neplatná zpráva pro Lumra: " + parsed.error()));
    return;
  }
  if (!parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    answer_now(envelope_error("Neplatná zpráva pro Lumra: chybí název příkazu."));
    return;
  }
  std::string command = (*parsed)["cmd"].get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (auto it = parsed->find("args"); it != parsed->end() && !it->is_null()) {
    if (!it->is_object()) {
      answer_now(envelope_error("Neplatná zpráva pro Lumra: argumenty nejsou objekt."));
      return;
    }
    args = std::move(*it);
  }

  constexpr std::string_view kWindowPrefix = "plugin:window|";
  if (std::string_view(command).starts_with(kWindowPrefix)) {
    auto answer = window.window_command(std::string_view(command).substr(kWindowPrefix.size()));
    if (!answer) {
      answer_now(envelope_error("Command " + command + " not found"));
    } else if (*answer) {
      answer_now(envelope_ok(**answer));
    } else {
      answer_now(envelope_error(answer->error()));
    }
    return;
  }

  // An answer given on the loop's thread (a command that needs nothing from
  // elsewhere) goes back at once, without waiting for the loop's next turn.
  Responder responder([pending, gate = window.host().gate()](Answer answer) {
    std::string envelope = answer ? envelope_ok(*answer) : envelope_error(answer.error());
    (void)gate->run_or_post([pending, envelope = std::move(envelope)] { pending->send(envelope); });
  });
  Request request{command, std::move(args), window.shared_from_this(), responder};
  bool handled = false;
  try {
    handled = window.host().dispatch(std::move(request));
  } catch (...) {
    responder.respond(std::unexpected(std::string("Vnitřní chyba při vyřizování příkazu.")));
    return;
  }
  if (!handled) responder.respond(std::unexpected("Command " + command + " not found"));
}

}  // namespace lumra::shell::gtk
