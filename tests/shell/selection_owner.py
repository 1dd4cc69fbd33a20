#!/usr/bin/env python3
"""Another program that owns the clipboard and the primary selection, as a
user's browser does after a copy or a text selection.

Usage: selection_owner.py ANSWER_FD OFFER_JSON
OFFER_JSON maps each target name (text/html, text/plain, text/uri-list, ...)
to the text offered for it, or to {"base64": ...} for bytes. Answers on
ANSWER_FD (see harness.Helper): "ready" once it owns both selections,
"sent <target>" for every target asked for."""

import base64
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

from harness import answer_channel  # noqa: E402


def main():
    answer, args = answer_channel(sys.argv)
    offer = json.loads(args[0])
    names = list(offer)
    window = Gtk.Invisible()
    window.realize()
    selections = [Gdk.Atom.intern("PRIMARY", False), Gdk.Atom.intern("CLIPBOARD", False)]
    for selection in selections:
        if not Gtk.selection_owner_set(window, selection, Gdk.CURRENT_TIME):
            answer("not owner")
            return 1
        for i, name in enumerate(names):
            Gtk.selection_add_target(window, selection, Gdk.Atom.intern(name, False), i)

    def selection_get(_widget, data, info, _time):
        name = names[info]
        value = offer[name]
        raw = base64.b64decode(value["base64"]) if isinstance(value, dict) else value.encode("utf-8")
        data.set(Gdk.Atom.intern(name, False), 8, raw)
        answer("sent " + name)

    window.connect("selection-get", selection_get)
    GLib.idle_add(lambda: answer("ready") and False)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
