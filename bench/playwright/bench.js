// The steps of browser_bench done by Playwright against the same demo operator, for a
// comparison of the binding's overhead. Usage: node bench.js PATH/TO/demo-operator [rounds]
'use strict';
const { get, median, startDemo, launchBrowser } = require('./common');

async function main() {
  const demo = process.argv[2];
  const rounds = Number(process.argv[3] || 5);
  const { server, port } = await startDemo(demo);
  const form = `http://127.0.0.1:${port}/form`;

  let t = performance.now();
  const browser = await launchBrowser();
  const page = await browser.newPage();
  const startMs = performance.now() - t;

  const openCopy = [];
  const sendWait = [];
  let accepted = 0;
  for (let i = 0; i < rounds; ++i) {
    t = performance.now();
    await page.goto(form, { waitUntil: 'load' });
    const button = page.locator('input[name="send"][value*="Send SMS"]');
    await button.waitFor();
    await page.locator('#picture').screenshot();  // the picture as shown, no refetch
    openCopy.push(performance.now() - t);

    const code = await get(port, '/api/latest-code');
    t = performance.now();
    await page.selectOption('select[name="prefix"]', '901');
    await page.fill('input[name="phone"]', '1234567');
    await page.fill('textarea[name="message"]', 'Benchmark message');
    await page.fill('input[name="piccode"]', code);
    await button.click();
    await page.waitForSelector('text=Your message has been accepted', { timeout: 10000 })
      .then(() => ++accepted, () => {});
    sendWait.push(performance.now() - t);
  }
  await browser.close();
  server.kill('SIGTERM');

  console.log(`rounds                               ${rounds} (${accepted} accepted)`);
  console.log(`start (launch + page)                ${startMs.toFixed(1)} ms`);
  console.log(`goto + button + picture              ${median(openCopy).toFixed(1)} ms (median)`);
  console.log(`fill + click + success               ${median(sendWait).toFixed(1)} ms (median)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
