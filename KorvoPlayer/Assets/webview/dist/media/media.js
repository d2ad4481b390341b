// The built-in image and video wallpaper: shows the file the player serves as "wallpaper_media".
(function () {
  const img = document.getElementById('img'), vid = document.getElementById('vid');
  const videoTypes = ['mp4', 'm4v', 'webm', 'mov', 'mkv', 'ogv'];
  window.__jucePushMedia = (url) => {
    const ext = (/wallpaper_media\.([a-z0-9]+)/.exec(url || '') || [])[1] || '';
    const video = videoTypes.includes(ext);
    img.style.display = 'none';
    vid.style.display = 'none';
    vid.pause();
    if (!url) { img.removeAttribute('src'); vid.removeAttribute('src'); return; }
    if (video) { vid.src = url; vid.style.display = 'block'; vid.play().catch(() => {}); }
    else { img.src = url; img.style.display = 'block'; }
  };
})();
