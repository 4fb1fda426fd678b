// Playwright doing the driver's own steps in the driver's own order, so that the ratio to
// browser_bench compares the bindings and not two different algorithms: start the load
// without waiting for it, pause 1000 ms, wait for the button, poll the picture until it is
// complete, read its bytes through a DevTools session, set the values with input and change
// events, click inside the page, pause 3000 ms, look once for the success text. The pauses are
// subtracted as browser_bench subtracts them. Usage: node fair.js PATH/TO/demo-operator [rounds]
'use strict';
const { get, median, startDemo, launchBrowser } = require('./common');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The driver polls every 100 ms up to 10 s; so does this.
async function poll(page, fn, arg) {
  for (let waited = 0; waited < 10000; waited += 100) {
    if (await page.evaluate(fn, arg).catch(() => false)) return true;
    await sleep(100);
  }
  return false;
}

async function main() {
  const demo = process.argv[2];
  const rounds = Number(process.argv[3] || 5);
  const { server, port } = await startDemo(demo);
  const form = `http://127.0.0.1:${port}/form`;

  const browser = await launchBrowser();
  const page = await browser.newPage();
  const session = await page.context().newCDPSession(page);
  await session.send('Page.enable');
  const { frameTree } = await session.send('Page.getFrameTree');

  const openCopy = [];
  const sendWait = [];
  let accepted = 0;
  for (let i = 0; i < rounds; ++i) {
    let t = performance.now();
    page.goto(form, { waitUntil: 'commit' }).catch(() => {});
    await sleep(1000);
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
    await session.send('Page.getResourceContent', { frameId: frameTree.frame.id, url: src });
    openCopy.push(performance.now() - t - 1000);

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
    await page.evaluate(() => {
      const list = Array.from(document.all.namedItem('send').length === undefined
        ? [document.all.namedItem('send')] : document.all.namedItem('send'));
      list.find((e) => String(e.value).includes('Send SMS')).click();
    });
    await sleep(3000);
    const found = await page.evaluate((text) => document.body.outerHTML.includes(text),
                                      'Your message has been accepted').catch(() => false);
    if (found) ++accepted;
    sendWait.push(performance.now() - t - 3000);
  }
  await browser.close();
  server.kill('SIGTERM');

  console.log(`rounds                               ${rounds} (${accepted} accepted)`);
  console.log(`load + button + picture - 1000 ms    ${median(openCopy).toFixed(1)} ms (median)`);
  console.log(`fill + click + success - 3000 ms     ${median(sendWait).toFixed(1)} ms (median)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
