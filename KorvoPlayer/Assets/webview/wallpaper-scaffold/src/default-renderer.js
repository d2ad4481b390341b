// A slow gradient, shown until the model writes src/renderer.*. The hue moves a degree every
// 100 ms: the canvas is filled again only when it has moved, not on every display frame.
export default function render(canvas) {
  const g = canvas.getContext("2d");
  let shown = -1;
  const frame = (t) => {
    const hue = Math.floor(t / 100) % 360;
    if (hue !== shown) {
      shown = hue;
      g.fillStyle = `hsl(${hue} 50% 20%)`;
      g.fillRect(0, 0, canvas.width, canvas.height);
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
