// Mounts the tool's App (plain modules: the file keeps its name for projects that add a bundler).
import App from "./App.jsx";
App(document.getElementById("root"));
