// The lyrics overlay that wallpaper pages share. A page adds it with
//   <script src="shared-lyrics/lyrics-overlay.js"></script>
// ("../shared-lyrics/..." from a page in a subfolder), after its own scripts. This loader is a
// plain script so that the page globals exist as soon as the page has loaded: the player sends
// everything once right then, and a module that took over the globals later would miss it. It
// keeps any of these globals the page defined itself, holds the latest call of each until the
// overlay module (overlay.js) has loaded, and then hands every call to it.
(function () {
  var names = ['__jucePushLyrics', '__jucePushLyricsStyle', '__jucePushLyricsColors', '__jucePushLyricsConfig',
               '__jucePushTrack', '__jucePushColors', '__jucePushAudio', '__jucePushPosition'];
  var held = {}, overlay = null;
  names.forEach(function (name) {
    var own = window[name];
    window[name] = function () {
      if (typeof own === 'function') { try { own.apply(this, arguments); } catch (e) {} }
      if (overlay) overlay[name].apply(null, arguments);
      else held[name] = Array.prototype.slice.call(arguments);
    };
  });
  var here = document.currentScript && document.currentScript.src ? document.currentScript.src : location.href;
  import(new URL('overlay.js', here).href).then(function (m) {
    overlay = m.handlers;
    // In the order the player sends them: the lyrics and their look before the position.
    names.forEach(function (name) { if (held[name]) overlay[name].apply(null, held[name]); });
    held = {};
    window.__korvoLyricsOverlayReady = true;
  }).catch(function () {});
})();
