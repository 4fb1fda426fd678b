// What both Playwright scripts share: the demo operator, the browser, and the helpers.
'use strict';
const { chromium } = require('playwright-core');
const { spawn } = require('child_process');
const http = require('http');

function get(port, path) {
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve(body));
    }).on('error', reject);
  });
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Starts the demo operator on a free port; resolves to the process and its port.
async function startDemo(demo) {
  const server = spawn(demo, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => {
    server.stdout.on('data', (d) => {
      const m = /127\.0\.0\.1:(\d+)/.exec(String(d));
      if (m) resolve(Number(m[1]));
    });
  });
  return { server, port };
}

function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.PARVEL_CHROMIUM || '/usr/lib/chromium/chromium',
    headless: true,
    args: process.getuid() === 0 ? ['--no-sandbox'] : [],
  });
}

module.exports = { get, median, startDemo, launchBrowser };
