#!/usr/bin/env python3
"""A drag source as a user's browser or file manager offers one: a small GTK
window whose whole area starts a drag offering the given targets.

Usage: drag_source.py ANSWER_FD TITLE X Y OFFER_JSON
OFFER_JSON maps each target name (text/uri-list, text/plain, _NETSCAPE_URL,
text/x-moz-url, ...) to the text offered for it; text/x-moz-url is sent as
UTF-16, as Mozilla's browsers do. Answers on ANSWER_FD (see
harness.Helper): "ready" once its loop runs, "sent <target>" for every target
a drop asked for."""

import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

from harness import answer_channel  # noqa: E402


def main():
    answer, args = answer_channel(sys.argv)
    title, x, y, offer = args[0], int(args[1]), int(args[2]), json.loads(args[3])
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
        answer("sent " + name)

    box.connect("drag-data-get", data_get)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    # The caller finds the window itself; this only says the loop runs.
    GLib.idle_add(lambda: answer("ready") and False)
    Gtk.main()


if __name__ == "__main__":
    main()
