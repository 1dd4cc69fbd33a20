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
// - Markup pasted where the page takes markup (richly editable content)
//   goes in without anything that would load from elsewhere (images,
//   backgrounds, posters, styles, frames) and without scripts: DOMPurify (Debian's node-dompurify, put before this
//   script in the same world when the program is built) judges it, with the
//   address and style rules below, and exactly the judged tree goes in.
// ASCII only, as DOMPurify is: WebKit keeps a script with any other
// character at two bytes a character, and the two together would then
// outgrow the shared memory that a user's file-size limit (ulimit -f) leaves
// WebKit's messages.
(function () {
  var purify = DOMPurify;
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

  // Addresses are read as WebKit reads them (the URL standard's parser)
  // against the document's own base.
  var origin = location.origin;
  function address(text) {
    try { return new URL(text, document.baseURI); } catch (x) { return null; }
  }
  function ownAddress(text) {
    var url = address(text);
    return !!url && url.origin === origin && origin !== 'null';
  }
  // A picture given whole in its address loads nothing.
  function pictureData(text) {
    var url = address(text);
    return !!url && url.protocol === 'data:' && /^image\//i.test(url.pathname);
  }
  // Following a link passes the window's navigation guard.
  function linkAddress(text) {
    var url = address(text);
    return !!url && (/^(https?|mailto):$/.test(url.protocol) || ownAddress(text));
  }
  // The addresses of a srcset, split as the HTML standard splits them: an
  // address may hold commas (a data: picture), a descriptor too, in brackets.
  function srcsetAddresses(text) {
    var found = [], i = 0, space = /[\t\n\f\r ]/;
    for (;;) {
      while (i < text.length && (space.test(text[i]) || text[i] === ',')) i++;
      if (i >= text.length) return found;
      var start = i;
      while (i < text.length && !space.test(text[i])) i++;
      var url = text.slice(start, i);
      if (url.slice(-1) === ',') {
        found.push(url.replace(/,+$/, ''));
        continue;
      }
      found.push(url);
      for (var inBrackets = false; i < text.length && (inBrackets || text[i] !== ','); i++) {
        if (text[i] === '(') inBrackets = true;
        else if (text[i] === ')') inBrackets = false;
      }
    }
  }

  // CSS is judged as WebKit's CSS parser reads it: parsed on an element of
  // a document that shows nothing (in the page's quirks mode, which changes
  // what parses), and read back through the CSSOM, where every address of a
  // property is written url("...") with CSS string escapes and nothing else.
  // A declaration stays when it loads nothing from elsewhere: every url()
  // names the page's own origin or a fragment of the pasted markup (an SVG
  // gradient). Custom properties go (the page's own style sheets may read
  // them as addresses), and so do declarations whose value waits for var()
  // or attr(), which cannot be judged before they are substituted.
  var inertDocument = null;
  function inertStyle(text) {
    if (!inertDocument)
      inertDocument = new DOMParser().parseFromString(document.compatMode === 'BackCompat' ? '' : '<!doctype html>',
                                                      'text/html');
    var el = inertDocument.createElement('div');
    el.setAttribute('style', text);
    return el.style;
  }
  function cssString(text) {
    return text.replace(/\\([0-9a-fA-F]{1,6}) ?|\\([^])/g, function (all, hex, ch) {
      return hex ? String.fromCodePoint(parseInt(hex, 16)) : ch;
    });
  }
  function declarationLoadsNothing(name, value) {
    if (name.slice(0, 2) === '--' || value === '' || /\b(var|attr)\(/i.test(value)) return false;
    var urls = value.match(/url\("(?:[^"\\]|\\[^])*"\)/gi) || [];
    if ((value.match(/url\(/gi) || []).length !== urls.length) return false;
    return urls.every(function (url) { return ownAddress(cssString(url.slice(5, -2))); });
  }
  // The style text to keep: the text itself when nothing WebKit reads from
  // it loads from elsewhere (so what WebKit ignores, as a spreadsheet's
  // mso-number-format, stays for a program it is pasted on to), else the
  // declarations that load nothing; null when none is left.
  function judgedStyle(text) {
    var style = inertStyle(text), kept = inertStyle(''), refused = false;
    for (var i = 0; i < style.length; i++) {
      var name = style[i], value = style.getPropertyValue(name);
      if (declarationLoadsNothing(name, value)) kept.setProperty(name, value, style.getPropertyPriority(name));
      else refused = true;
    }
    if (!refused) return text;
    return kept.length ? kept.cssText : null;
  }
  // On an SVG element an attribute named as a CSS property is read as that
  // property's value (fill, filter, mask, clip-path, marker-*): one whose
  // property takes an address stays when it parses and loads nothing.
  var svg = 'http://www.w3.org/2000/svg', mathml = 'http://www.w3.org/1998/Math/MathML';
  var takesAddress = {};
  function propertyTakesAddress(name) {
    if (!(name in takesAddress))
      takesAddress[name] = CSS.supports(name, 'url(#a)') || CSS.supports(name, 'url(#a), auto');
    return takesAddress[name];
  }
  function judgedPresentation(name, value) {
    var declaration = name + ':' + value;
    return inertStyle(declaration).length && judgedStyle(declaration) === declaration ? value : null;
  }

  // What an attribute may keep (its value, another value, or null to drop
  // it). DOMPurify has already refused scripts and event handlers and judges
  // every value again after this.
  function judgedAttribute(el, name, value) {
    var tag = el.localName;
    if (name === 'style') return judgedStyle(value);
    if (el.namespaceURI === svg && propertyTakesAddress(name)) return judgedPresentation(name, value);
    var kept;
    if (name === 'srcset') {
      kept = srcsetAddresses(value).every(function (url) { return ownAddress(url) || pictureData(url); });
    } else if (name === 'href' || name === 'xlink:href') {
      if (tag === 'a' || tag === 'area' || el.namespaceURI === mathml) kept = linkAddress(value);
      else if (tag === 'image' || tag === 'feimage') kept = ownAddress(value) || pictureData(value);
      else kept = ownAddress(value);
    } else if ((name === 'src' && (tag === 'img' || tag === 'input')) || name === 'poster' || name === 'background') {
      kept = ownAddress(value) || pictureData(value);
    } else if (name === 'src' || name === 'action') {
      kept = ownAddress(value);
    } else {
      kept = true;
    }
    return kept ? value : null;
  }
  purify.addHook('uponSanitizeAttribute', function (el, data) {
    var kept = judgedAttribute(el, data.attrName, data.attrValue);
    if (kept === null) data.keepAttr = false;
    else data.attrValue = kept;
  });
  // Besides DOMPurify's own refusals (scripts, handlers, frames, objects,
  // SVG's use and foreignObject): what loads or restyles the page, what the
  // parser reads as raw text (the vehicles of markup that changes shape
  // when parsed again), and SVG animations, which can set an address once
  // inserted. Every ping goes (DOMPurify keeps none).
  var refusedElements = ['style', 'link', 'meta', 'base', 'title', 'iframe', 'frame', 'frameset', 'object',
                         'embed', 'applet', 'portal', 'template', 'noscript', 'noembed', 'noframes', 'xmp',
                         'plaintext', 'animate', 'animatecolor', 'animatemotion', 'animatetransform', 'set',
                         'discard', 'use', 'foreignobject'];

  function sameChildren(a, b) {
    if (a.childNodes.length !== b.childNodes.length) return false;
    for (var i = 0; i < a.childNodes.length; i++)
      if (!a.childNodes[i].isEqualNode(b.childNodes[i])) return false;
    return true;
  }
  // The markup to insert and the judged tree's text; the markup is null
  // when the judged tree cannot be inserted as judged. insertHTML parses its
  // text again, with a body element as the context (as WebKit's
  // createFragmentFromMarkup does): the text is used only when that parse
  // gives back exactly the judged tree and DOMPurify finds nothing in it to
  // change (a fixpoint). The check parses with scripting off, the page with
  // it on; only noscript parses differently, and the second judgement
  // refuses any noscript the check's parse makes.
  function judgedMarkup(html) {
    var judged = purify.sanitize(html, {FORBID_TAGS: refusedElements, RETURN_DOM: true});
    judged.normalize();
    var markup = judged.innerHTML;
    var again = judged.ownerDocument.createElement('body');
    again.innerHTML = markup;
    var same = sameChildren(again, judged);
    if (same) {
      purify.sanitize(again, {FORBID_TAGS: refusedElements, IN_PLACE: true});
      same = sameChildren(again, judged);
    }
    return {markup: same ? markup : null, text: judged.textContent};
  }
  window.addEventListener('paste', function (e) {
    // WebKit pastes markup exactly where the selection is in richly editable
    // content (where bold can be set), in a component's shadow tree too,
    // closed ones included; into a text field or a part that takes plain
    // text only it pastes text, and elsewhere nothing: those it keeps.
    if (!document.queryCommandEnabled('bold')) return;
    last(e, function () {
      var html = e.clipboardData ? e.clipboardData.getData('text/html') : '';
      if (!html) return;
      e.preventDefault();
      // Both commands are one step of the page's undo and give it its input
      // event. Markup that cannot go in as judged goes in as text, never as
      // markup: the plain text beside it, or the judged tree's when there is
      // none (WebKit gives none with markup marked as the page's own).
      var judged;
      try {
        judged = judgedMarkup(html);
      } catch (x) {
        judged = {markup: null, text: ''};  // a sanitizer that fails lets no markup through
      }
      if (judged.markup) document.execCommand('insertHTML', false, judged.markup);
      else document.execCommand('insertText', false, e.clipboardData.getData('text/plain') || judged.text);
    });
  }, true);
})();
