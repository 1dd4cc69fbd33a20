// Runs in every document of every frame, in a script world of its own
// ("lumra-guard"), before the page's scripts and out of their reach. It acts
// only after the page's own listeners have had the event (a listener it adds
// to the window for the bubbling phase of that very event, so it runs last),
// and only when they left the default alone:
// - A drag from outside the page (another program) is taken everywhere, so
//   that the view's own handling of the drop (loading a dropped address,
//   writing dropped text into a field) never follows; the page still gets
//   every event with the data, nothing cancelled before it. Local files
//   dropped on a file field go into the field, as the user's choice; the
//   drop event hides file addresses from the page, so any address it shows
//   means the drop is not files alone. A drag the page itself started (text
//   moved within its own field) is left to the view.
// - The top frame says when its document has been read whole, so that the
//   window knows its page is there while pictures and the like still come
//   (the handler is this world's alone: the page cannot speak for it).
// - Markup pasted into an editable part goes in without anything that would
//   load from elsewhere (images, backgrounds, posters, styles, frames): only
//   addresses of the page's own origin are kept.
(function () {
  if (window === window.top) {
    document.addEventListener('DOMContentLoaded', function () {
      try { window.webkit.messageHandlers.lumraDocumentRead.postMessage(''); } catch (x) {}
    });
  }

  var ownDrag = false;
  function last(e, act) {
    function settle(ev) {
      window.removeEventListener(e.type, settle, false);
      if (ev === e && !e.defaultPrevented) act(e);
    }
    window.addEventListener(e.type, settle, false);
  }
  function onFileField(e) {
    var t = e.target;
    return t instanceof HTMLInputElement && t.type === 'file' && !t.disabled;
  }
  function filesOnly(e) {
    var dt = e.dataTransfer;
    return !!dt && dt.getData('text/uri-list') === '' && dt.getData('URL') === '';
  }
  function cancel(e) { e.preventDefault(); }
  window.addEventListener('dragstart', function () { ownDrag = true; }, true);
  window.addEventListener('dragend', function () { ownDrag = false; }, true);
  function hold(e) { if (!ownDrag && !onFileField(e)) last(e, cancel); }
  window.addEventListener('dragenter', hold, true);
  window.addEventListener('dragover', hold, true);
  window.addEventListener('drop', function (e) {
    if (!ownDrag && !(onFileField(e) && filesOnly(e))) last(e, cancel);
    ownDrag = false;  // also when the drag's source went away without its dragend
  }, true);

  var origin = location.origin;
  function ownAddress(text) {
    try { return new URL(text, document.baseURI).origin === origin && origin !== 'null'; } catch (x) { return false; }
  }
  function ownSet(text) {
    return text.split(',').every(function (part) {
      var url = part.trim().split(/\s+/)[0];
      return url === '' || ownAddress(url);
    });
  }
  // SVG animations can set an address once inserted.
  var dropped = {SCRIPT: 1, STYLE: 1, LINK: 1, META: 1, BASE: 1, IFRAME: 1, FRAME: 1, FRAMESET: 1, OBJECT: 1,
                 EMBED: 1, APPLET: 1, NOSCRIPT: 1, TEMPLATE: 1, PORTAL: 1, SET: 1, ANIMATE: 1, ANIMATEMOTION: 1,
                 ANIMATETRANSFORM: 1, ANIMATECOLOR: 1};
  // A style, and on an SVG element any presentation attribute (fill, filter,
  // mask, clip-path, marker, cursor), is read as CSS and loads whatever its
  // url() names: it stays when every url() names the page's own origin or a
  // fragment of the pasted markup (a gradient), and nothing else can load.
  var svg = 'http://www.w3.org/2000/svg';
  function cssLoadsForeign(value) {
    var rest = value.replace(/url\s*\(\s*(['"]?)([^'"()\s\\]*)\1\s*\)/gi, function (all, quote, target) {
      return ownAddress(target) ? '' : all;
    });
    return /url\s*\(|image-set|image\s*\(|@import|\\/i.test(rest);
  }
  function cleanElement(el) {
    for (var i = el.attributes.length - 1; i >= 0; i--) {
      var name = el.attributes[i].name.toLowerCase(), value = el.attributes[i].value;
      var link = el.localName === 'a' || el.localName === 'area';
      var keep;
      if (name.indexOf('on') === 0) keep = false;
      else if (name === 'style') keep = !cssLoadsForeign(value);
      else if (el.namespaceURI === svg && cssLoadsForeign(value)) keep = false;
      else if (name === 'srcset' || name === 'imagesrcset') keep = ownSet(value);
      else if (link && name === 'href') keep = /^\s*(https?|mailto):/i.test(value) || ownAddress(value);
      else if (/^(src|href|xlink:href|poster|background|data|action|formaction|lowsrc|dynsrc|ping|codebase|manifest|longdesc|profile|archive|icon|itemtype)$/.test(name))
        keep = ownAddress(value);
      else keep = true;
      if (!keep) el.removeAttribute(el.attributes[i].name);
    }
  }
  function cleanMarkup(html) {
    var t = document.implementation.createHTMLDocument('').createElement('template');
    t.innerHTML = html;
    var all = t.content.querySelectorAll('*');
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (dropped[el.tagName.toUpperCase()] || el.localName === 'style' || el.localName === 'script') el.remove();
      else cleanElement(el);
    }
    return t.innerHTML;
  }
  window.addEventListener('paste', function (e) {
    // Into a text field goes text only; into an editable part, whatever it
    // holds next to the caret (a picture, a button) may be the target.
    var t = e.target, a = document.activeElement;
    if (a instanceof HTMLInputElement || a instanceof HTMLTextAreaElement) return;
    if (!(t && t.isContentEditable) && !(a && a.isContentEditable) && document.designMode !== 'on') return;
    last(e, function () {
      var html = e.clipboardData ? e.clipboardData.getData('text/html') : '';
      if (!html) return;
      e.preventDefault();
      document.execCommand('insertHTML', false, cleanMarkup(html));
    });
  }, true);
})();
