// Page script: gives the assistant page its bridge to the program as
// window.pywebview.api, the context refresh hook, and "pywebviewready".
// Injected into the top frame before the page's own scripts. The program puts
// its per-run IPC key and the page's origin in place of the markers below;
// the key stays inside this closure and prefixes every message
// ("<key>:" + JSON {cmd, args}).
(function () {
  'use strict';
  var KEY = '__LUMRA_IPC_KEY__';
  var ORIGIN = '__LUMRA_PAGE_ORIGIN__';
  // Only the page's own top-level documents get the bridge. WebKit's list of
  // documents for this script cannot tell one port of a host from another.
  if (window.top !== window || window.location.origin !== ORIGIN) return;

  // Taken before any script of the page runs, so that replacing them later
  // (on the prototypes or on the handler object) never sees the key.
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var then = Promise.prototype.then;
  var PromiseType = Promise;
  var promiseReject = Promise.reject;
  var toText = String;

  function ipcObject() {
    var w = window.webkit;
    return w && w.messageHandlers && w.messageHandlers.lumra ? w.messageHandlers.lumra : null;
  }

  // Sends one call and settles with the program's answer envelope.
  function makeInvoke(ipc) {
    var post = ipc.postMessage;
    function fail(reason) { return apply(promiseReject, PromiseType, [reason]); }
    return function invoke(cmd, args) {
      var message;
      try {
        message = KEY + ':' + apply(stringify, null, [{ cmd: cmd, args: args === undefined ? {} : args }]);
      } catch (e) {
        return fail(toText(e));
      }
      var sent;
      try {
        sent = apply(post, ipc, [message]);
      } catch (e) {
        return fail(toText(e));
      }
      return apply(then, sent, [function (reply) {
        if (typeof reply !== 'string') throw 'no answer';
        var envelope = apply(parse, null, [reply]);
        if (envelope && envelope.ok === true) return envelope.value;
        throw envelope && typeof envelope.error === 'string' ? envelope.error : 'invalid answer';
      }, function (err) {
        throw err && err.message !== undefined ? err.message : toText(err);
      }]);
    };
  }

  function install(invoke) {
    function conn(c) { return c ? c : null; }
    function call0(name) { return function () { return invoke(name); }; }

    var api = {
      run_sql: function (sql) { return invoke('run_sql', { query: sql }); },
      run_action_sql: function (sql) { return invoke('run_action_sql', { query: sql }); },
      save_user_settings: function (t, f) { return invoke('save_user_settings', { theme: t, fontSize: f }); },
      open_external: function (url) { return invoke('open_external', { url: url }); },
      run_exe_update: function (u, s, c) { return invoke('run_exe_update', { url: u, signature: s, conn: conn(c) }); },
      session_login: function (c) { return invoke('session_login', { conn: c }); },
      session_switch_database: function (d) { return invoke('session_switch_database', { database: d }); },
      okno_prihlaseni: function (on) { return invoke('okno_prihlaseni', { on: on }); },
      set_window_on_top: function (on) { return invoke('set_window_on_top', { on: on }); },
      setup_list_databases: function (c) {
        return invoke('setup_list_databases', { dbUser: c.dbUser, dbPass: c.dbPass, winAuth: c.winAuth });
      },
      setup_list_users: function (c) {
        return invoke('setup_list_users', { dbUser: c.dbUser, dbPass: c.dbPass, winAuth: c.winAuth, database: c.database });
      },
      setup_install_db: function (a) { return invoke('setup_install_db', a); },
      setup_save_settings: function (t, a, d, p) {
        return invoke('setup_save_settings', {
          token: t, auth: a,
          database: d === null || d === undefined ? null : d,
          prihlaseni: p === null || p === undefined ? null : p
        });
      },
      settings_save_users: function (c, u) { return invoke('settings_save_users', { conn: c, users: u }); },
      settings_get_access: function (c, l) { return invoke('settings_get_access', { conn: c, login: l }); },
      settings_save_access: function (c, l, m, p) {
        return invoke('settings_save_access', { conn: c, login: l, mode: m, profiles: p });
      },
      pamet_podpis: function (c, v) { return invoke('pamet_podpis', { conn: c, vyzva: v }); },
      settings_get_profile_tables: function (c, id) { return invoke('settings_get_profile_tables', { conn: c, id: id }); },
      settings_delete_profile: function (c, id) { return invoke('settings_delete_profile', { conn: c, id: id }); },
      settings_save_profile: function (c, id, n, t, tb) {
        return invoke('settings_save_profile', { conn: c, id: id, nazev: n, typ: t, tables: tb });
      },
      close: function () { return invoke('plugin:window|close'); },
      minimize: function () { return invoke('plugin:window|minimize'); },
      toggle_maximize: function () { return invoke('plugin:window|toggle_maximize'); },
      drag_start: function () { return invoke('plugin:window|start_dragging'); },
      drag_move: function () {}
    };
    ['get_context', 'get_token', 'get_db_id', 'get_login', 'get_user_settings', 'refresh_context',
     'get_denied_tables', 'get_allowed_tables', 'get_agent_version', 'get_schema_state', 'run_schema_update',
     'get_start_info', 'session_logout', 'admin_status', 'session_list_databases', 'setup_pokracovani',
     'setup_required_schema', 'setup_read_token', 'setup_read_database', 'setup_read_prihlaseni',
     'setup_server_info', 'setup_tramor_auth_mode', 'setup_agent_version'].forEach(function (name) {
      api[name] = call0(name);
    });
    ['setup_uninstall_db', 'settings_list_tables', 'settings_is_sysadmin', 'settings_list_profiles',
     'settings_list_audit'].forEach(function (name) {
      api[name] = function (c) { return invoke(name, { conn: c }); };
    });

    window.pywebview = { api: api };

    // Called by the program after a later launch handed over new context.
    // ERP text goes in as text, never as markup.
    window.onTramorContextRefresh = async function () {
      try {
        var ctx = await window.pywebview.api.refresh_context();
        var label = '';
        try {
          var parsed = JSON.parse(ctx);
          if (parsed && typeof parsed === 'object') {
            if (parsed.TableName) label = ' (' + parsed.TableName + ')';
            if (Array.isArray(parsed.RecordIDs) && parsed.RecordIDs.length > 0) {
              label += ', ' + parsed.RecordIDs.length + ' označených';
            }
          }
        } catch (e) { /* not JSON: no label */ }
        var box = document.getElementById('messages');
        if (box) {
          var div = document.createElement('div');
          div.className = 'msg bot system';
          div.textContent = 'Kontext z\u00a0Tramoru aktualizován' + label + '.';
          box.appendChild(div);
          box.scrollTop = box.scrollHeight;
        }
      } catch (err) {
        console.warn('refresh_context failed:', err);
      }
    };

    window.dispatchEvent(new Event('pywebviewready'));
  }

  // The handler is there before any script of the page runs. Taken later, it
  // could be an object the page planted under the same name, and the key
  // would go to the page itself: without it now, the page gets no bridge.
  var ipc = ipcObject();
  if (ipc) install(makeInvoke(ipc));
})();
