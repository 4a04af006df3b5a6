// The network file: downloaded once with progress, then kept in the
// browser's Cache API so that later visits load it from disk.
const CACHE = 'quivra-network-v1';

// Resolves to the file's bytes (an ArrayBuffer); onProgress gets the
// fraction done (0..1, or NaN when the server gave no length) and whether
// the bytes came from the cache.
export async function fetchNetwork(url, onProgress) {
  const cache = typeof caches !== 'undefined' ? await caches.open(CACHE).catch(() => null) : null;
  const cached = cache ? await cache.match(url) : null;
  if (cached) {
    const bytes = await cached.arrayBuffer();
    onProgress(1, true);
    return bytes;
  }

  const response = await fetch(url);
  if (!response.ok)
    throw new Error(`the server answered ${response.status} ${response.statusText}`.trim());
  const total = Number(response.headers.get('content-length')) || 0;
  const reader = response.body.getReader();
  const chunks = [];
  let received = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done)
      break;
    chunks.push(value);
    received += value.length;
    onProgress(total ? received / total : NaN, false);
  }
  const bytes = new Uint8Array(received);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.length;
  }
  if (cache)
    await cache.put(url, new Response(bytes, { headers: { 'content-type': 'application/octet-stream' } })).catch(() => {});
  onProgress(1, false);
  return bytes.buffer;
}
