// SPDX-License-Identifier: GPL-2.0-or-later
// Playwright doing the driver's own steps in the driver's own order, so that the comparison
// with browser_bench is of the bindings and not of two algorithms: start the load without
// waiting for it, poll the address until it is the form's (as the driver does), pause
// 1000 ms, wait for the button, poll the picture until it is complete, read its bytes through
// a DevTools session, decode them and copy the pixels as the clipboard's bitmap, set the
// values with input and change events, click inside the page, pause 3000 ms, look for the
// success text once the answer page is complete. The pauses are subtracted as browser_bench
// subtracts them.
//
// Usage: node fair.js PATH/TO/demo-operator [rounds] [--no-pauses] [--stepped]
// --no-pauses: no pauses, and each road set against its page's own load (loadEventEnd), as
// browser_bench --no-pauses does. --stepped: one round per line "round" on stdin, each
// round's figures as a line of JSON, until "quit" (compare-playwright interleaves the peers).
'use strict';
const readline = require('readline');
const { get, median, startDemo, launchBrowser, browserPid, treeMemory, decodePng } =
  require('./common');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The driver polls back to back, a call into the page each time, up to 10 s; so does this.
async function poll(page, fn, arg) {
  const start = performance.now();
  while (performance.now() - start < 10000) {
    if (await page.evaluate(fn, arg).catch(() => false)) return true;
  }
  return false;
}

// The page's own load, from its Navigation Timing.
function pageLoad(page) {
  return page.evaluate(() => {
    const n = performance.getEntriesByType('navigation')[0];
    return n ? n.loadEventEnd : 0;
  }).catch(() => 0);
}

async function main() {
  const args = process.argv.slice(2);
  const noPauses = args.includes('--no-pauses');
  const stepped = args.includes('--stepped');
  const [demo, roundsArg] = args.filter((a) => !a.startsWith('--'));
  const rounds = Number(roundsArg || 5);
  const pause = noPauses ? 0 : 1000;
  const answerPause = noPauses ? 0 : 3000;
  const { server, port } = await startDemo(demo);
  const form = `http://127.0.0.1:${port}/form`;

  const browser = await launchBrowser();
  const page = await browser.newPage();
  const session = await page.context().newCDPSession(page);
  await session.send('Page.enable');
  const { frameTree } = await session.send('Page.getFrameTree');

  async function round() {
    let t = performance.now();
    page.goto(form, { waitUntil: 'commit' }).catch(() => {});
    // The address, as the driver reads it: the target's, until it is the form's.
    for (const start = performance.now(); performance.now() - start < 10000;) {
      const { targetInfo } = await session.send('Target.getTargetInfo');
      if (targetInfo.url === form) break;
    }
    if (pause) await sleep(pause);
    await page.waitForLoadState('load');
    await poll(page, () => {
      const found = document.all.namedItem('send');
      if (!found) return false;
      const list = found.length === undefined ? [found] : Array.from(found);
      return list.some((e) => String(e.value).includes('Send SMS'));
    });
    await poll(page, () => {
      const img = Array.from(document.images).find((e) => e.src.includes('/picture'));
      return !!img && img.complete && img.naturalWidth > 0;
    });
    const src = await page.evaluate(() =>
      Array.from(document.images).find((e) => e.src.includes('/picture')).src);
    const { content } = await session.send('Page.getResourceContent',
                                           { frameId: frameTree.frame.id, url: src });
    const picture = decodePng(Buffer.from(content, 'base64'));
    const clipboard = Buffer.from(picture.pixels);  // the bitmap the clipboard keeps
    if (clipboard.length !== picture.width * picture.height * 4) throw new Error('picture');
    const open = performance.now() - t - pause;
    const openOver = noPauses ? open - (await pageLoad(page)) : 0;

    const code = await get(port, '/api/latest-code');
    t = performance.now();
    const values = [['prefix', '901'], ['phone', '1234567'], ['message', 'Benchmark message'],
                    ['piccode', code]];
    for (const [name, value] of values) {
      await page.evaluate(([n, v]) => {
        const e = document.all.namedItem(n);
        e.value = v;
        e.dispatchEvent(new Event('input', { bubbles: true }));
        e.dispatchEvent(new Event('change', { bubbles: true }));
      }, [name, value]);
    }
    // The answer page's load is waited for as the driver waits for it: armed before the click.
    const loaded = page.waitForEvent('load');
    await page.evaluate(() => {
      const list = Array.from(document.all.namedItem('send').length === undefined
        ? [document.all.namedItem('send')] : document.all.namedItem('send'));
      list.find((e) => String(e.value).includes('Send SMS')).click();
    });
    if (answerPause) await sleep(answerPause);
    await loaded;
    const accepted = await page.evaluate((text) => document.body.outerHTML.includes(text),
                                         'Your message has been accepted').catch(() => false);
    const send = performance.now() - t - answerPause;
    const sendOver = noPauses ? send - (await pageLoad(page)) : 0;
    return { open, send, openOver, sendOver, accepted };
  }

  const results = [];
  if (stepped) {
    console.log('ready');
    const lines = readline.createInterface({ input: process.stdin });
    for await (const line of lines) {
      if (line !== 'round') break;
      const r = await round();
      results.push(r);
      console.log(JSON.stringify(r));
    }
  } else {
    for (let i = 0; i < rounds; ++i) results.push(await round());
  }
  const memory = treeMemory(browserPid());
  await browser.close();
  server.kill('SIGTERM');

  if (stepped) {
    console.log(JSON.stringify(memory));
    process.exit(0);  // stdin, read line by line, would keep the process waiting
  }
  const accepted = results.filter((r) => r.accepted).length;
  const column = (key) => median(results.map((r) => r[key])).toFixed(1);
  console.log(`rounds                               ${rounds} (${accepted} accepted)`);
  if (noPauses) {
    console.log(`load + button + picture              ${column('open')} ms (median)`);
    console.log(`  over the page's load               ${column('openOver')} ms (median)`);
    console.log(`fill + click + success               ${column('send')} ms (median)`);
    console.log(`  over the page's load               ${column('sendOver')} ms (median)`);
  } else {
    console.log(`load + button + picture - 1000 ms    ${column('open')} ms (median)`);
    console.log(`fill + click + success - 3000 ms     ${column('send')} ms (median)`);
  }
  console.log(`browser memory (Pss, all processes)  ${memory.pss.toFixed(1)} MiB` +
              ` (private ${memory.private.toFixed(1)} MiB)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
