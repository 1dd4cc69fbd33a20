#!/usr/bin/env python3
"""A drag source as a user's browser or file manager offers one: a small GTK
window whose whole area starts a drag offering the given targets.

Usage: drag_source.py TITLE X Y OFFER_JSON
OFFER_JSON maps each target name (text/uri-list, text/plain, _NETSCAPE_URL,
text/x-moz-url, ...) to the text offered for it; text/x-moz-url is sent as
UTF-16, as Mozilla's browsers do. Prints "ready" once its loop runs and
"sent <target>" for every target a drop asked for."""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    title, x, y, offer = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), json.loads(sys.argv[4])
    names = list(offer)
    window = Gtk.Window(title=title)
    window.set_default_size(160, 120)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="táhni"))
    window.add(box)
    targets = [Gtk.TargetEntry.new(name, 0, i) for i, name in enumerate(names)]
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets,
                        Gdk.DragAction.COPY | Gdk.DragAction.LINK | Gdk.DragAction.MOVE)

    def data_get(_widget, _context, selection, info, _time):
        name = names[info]
        text = offer[name]
        data = text.encode("utf-16-le") if name == "text/x-moz-url" else text.encode("utf-8")
        selection.set(Gdk.Atom.intern(name, False), 16 if name == "text/x-moz-url" else 8, data)
        print("sent", name, flush=True)

    box.connect("drag-data-get", data_get)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    # The caller finds the window itself; this only says the loop runs.
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Gtk.main()


if __name__ == "__main__":
    main()
