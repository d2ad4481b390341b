// The built-in image and video wallpaper: shows the file the player serves as "wallpaper_media".
(function () {
  const img = document.getElementById('img'), vid = document.getElementById('vid');
  const videoTypes = ['mp4', 'm4v', 'webm', 'mov', 'mkv', 'ogv'];
  let shown = 0, blobUrl = '';
  const dropBlob = () => { if (blobUrl) URL.revokeObjectURL(blobUrl); blobUrl = ''; };
  window.__jucePushMedia = async (url) => {
    const ext = (/wallpaper_media\.([a-z0-9]+)/.exec(url || '') || [])[1] || '';
    const video = videoTypes.includes(ext);
    const push = ++shown;
    img.style.display = 'none';
    vid.style.display = 'none';
    vid.pause();
    if (!url) { img.removeAttribute('src'); vid.removeAttribute('src'); vid.load(); dropBlob(); return; }
    if (!video) { img.src = url; img.style.display = 'block'; vid.removeAttribute('src'); vid.load(); dropBlob(); return; }
    // WebKitGTK's media player has no source for the page's own scheme (it plays http, https
    // and blob only): the clip is fetched and played from a blob.
    let src = url;
    try {
      const r = await fetch(url);
      if (!r.ok) throw new Error('HTTP ' + r.status);
      const blob = await r.blob();
      if (push !== shown) return; // a newer push came while this one loaded
      dropBlob();
      src = blobUrl = URL.createObjectURL(blob);
    } catch (e) {
      if (push !== shown) return;
    }
    vid.src = src;
    vid.style.display = 'block';
    vid.play().catch(() => {});
  };
})();
