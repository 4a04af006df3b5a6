// Builds the page into one folder of static files:
//   node web/build.mjs OUT_DIR [ENGINE_BUILD_DIR] [NETWORK_FILE]
// OUT_DIR gets index.html, app.js, app.css, engine-worker.js, the engine
// builds (quivra.js/.wasm from ENGINE_BUILD_DIR/st, quivra-mt.* from
// ENGINE_BUILD_DIR/mt, where present) and the network file.
import { build } from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [outDir, engineDir, networkFile] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node web/build.mjs OUT_DIR [ENGINE_BUILD_DIR] [NETWORK_FILE]');
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

await build({
  entryPoints: { app: path.join(here, 'src/main.js') },
  bundle: true, minify: true, sourcemap: true, format: 'iife', target: ['es2020'],
  outdir: outDir, logLevel: 'warning',
});
await build({
  entryPoints: { app: path.join(here, 'src/app.css') },
  bundle: true, minify: true, outdir: outDir, logLevel: 'warning',
  nodePaths: [path.join(here, 'node_modules')],
});
for (const file of ['index.html', 'engine-worker.js'])
  fs.copyFileSync(path.join(here, 'src', file), path.join(outDir, file));

const copied = [];
if (engineDir)
  for (const [dir, files] of [['st', ['quivra.js', 'quivra.wasm']],
                              ['mt', ['quivra-mt.js', 'quivra-mt.wasm', 'quivra-mt.worker.js']]])
    for (const file of files) {
      const from = path.join(engineDir, dir, file);
      if (fs.existsSync(from)) {
        fs.copyFileSync(from, path.join(outDir, file));
        copied.push(file);
      }
    }
if (networkFile && fs.existsSync(networkFile)) {
  fs.copyFileSync(networkFile, path.join(outDir, 'nn-7e66505906a6.nnue'));
  copied.push('nn-7e66505906a6.nnue');
}
console.log(`page built in ${outDir}` + (copied.length ? ` with ${copied.join(', ')}` : ''));
