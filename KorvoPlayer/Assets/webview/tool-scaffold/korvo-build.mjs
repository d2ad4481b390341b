// Builds the project into dist/: the page and its modules as written (no bundler), so a project
// builds offline with nothing installed.
import { cpSync, existsSync, mkdirSync, rmSync } from "node:fs";

rmSync("dist", { recursive: true, force: true });
mkdirSync("dist");
cpSync("index.html", "dist/index.html");
for (const folder of ["src", "public"]) {
  if (existsSync(folder)) cpSync(folder, folder === "public" ? "dist" : "dist/src", { recursive: true });
}
console.log("built dist/index.html");
