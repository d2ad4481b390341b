export default function App(root) {
  root.textContent = "A new tool";
}
