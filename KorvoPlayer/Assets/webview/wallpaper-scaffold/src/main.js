// Sizes the canvas to the screen and hands it to the renderer module the model wrote.
const canvas = document.getElementById("wallpaper");
const fit = () => { canvas.width = innerWidth * devicePixelRatio; canvas.height = innerHeight * devicePixelRatio; };
addEventListener("resize", fit);
fit();
for (const name of ["renderer.mjs", "renderer.js", "default-renderer.js"]) {
  try {
    const module = await import(`./${name}`);
    if (typeof module.default === "function") module.default(canvas);
    break;
  } catch (_) {}
}
