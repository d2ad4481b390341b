// A slow gradient, shown until the model writes src/renderer.*.
export default function render(canvas) {
  const g = canvas.getContext("2d");
  const frame = (t) => {
    const hue = (t / 100) % 360;
    g.fillStyle = `hsl(${hue} 50% 20%)`;
    g.fillRect(0, 0, canvas.width, canvas.height);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}
