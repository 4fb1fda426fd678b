// SPDX-License-Identifier: GPL-2.0-or-later
// Runs browser_bench and fair.js side by side, round by round (which of the two goes first
// alternates), each with its own browser and demo operator kept for all rounds, and prints
// each figure's median, its peer's and the ratio. Usage: node compare.js BUILD_DIR [rounds]
// [--no-pauses]
'use strict';
const { spawn } = require('child_process');
const path = require('path');
const readline = require('readline');
const { median } = require('./common');

// A peer that answers one line of JSON per "round" line, after a first line "ready".
function peer(command, args) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const next = async () => {
    const { value, done } = await lines.next();
    if (done) throw new Error(`${command} ended early`);
    return value;
  };
  return {
    async ready() {
      if ((await next()) !== 'ready') throw new Error(`${command} did not start`);
    },
    end() {
      child.stdin.end();
    },
    async ask(line) {
      child.stdin.write(line + '\n');
      return JSON.parse(await next());
    },
  };
}

async function main() {
  const args = process.argv.slice(2);
  const noPauses = args.includes('--no-pauses');
  const [build, roundsArg] = args.filter((a) => !a.startsWith('--'));
  const rounds = Number(roundsArg || 10);
  const mode = noPauses ? ['--no-pauses'] : [];
  const ours = peer(path.join(build, 'bin', 'browser_bench'), ['--stepped', ...mode]);
  const theirs = peer(process.execPath, [path.join(__dirname, 'fair.js'),
    path.join(build, 'bin', 'demo-operator'), '--stepped', ...mode]);
  await ours.ready();
  await theirs.ready();
  const a = [];
  const b = [];
  for (let i = 0; i < rounds; ++i) {
    if (i % 2 === 0) {
      a.push(await ours.ask('round'));
      b.push(await theirs.ask('round'));
    } else {
      b.push(await theirs.ask('round'));
      a.push(await ours.ask('round'));
    }
  }
  const memoryA = await ours.ask('quit');
  const memoryB = await theirs.ask('quit');
  ours.end();
  theirs.end();

  const line = (label, x, y) => console.log(
    `${label.padEnd(44)} ${x.toFixed(2).padStart(8)} ${y.toFixed(2).padStart(8)}` +
    `   ${(x / y).toFixed(2)}x`);
  const fig = (list, key) => median(list.map((r) => r[key]));
  const accepted = (list) => list.filter((r) => r.accepted).length;
  console.log(`${rounds} rounds, interleaved; accepted: ours ${accepted(a)}, Playwright ` +
              `${accepted(b)}`);
  console.log(`${'median, ms'.padEnd(44)} ${'ours'.padStart(8)} ${'fair.js'.padStart(8)}   ratio`);
  if (noPauses) {
    line('open + picture, pauses at zero', fig(a, 'open'), fig(b, 'open'));
    line('  over the form page\'s load', fig(a, 'openOver'), fig(b, 'openOver'));
    line('send, pauses at zero', fig(a, 'send'), fig(b, 'send'));
    line('  over the answer page\'s load', fig(a, 'sendOver'), fig(b, 'sendOver'));
    console.log(`rounds of ours at most 10 ms over the answer page's load: ` +
                `${a.filter((r) => r.sendOver <= 10).length} of ${rounds}`);
  } else {
    line('open + picture beyond the 1000 ms pause', fig(a, 'open'), fig(b, 'open'));
    line('send beyond the 3000 ms pause', fig(a, 'send'), fig(b, 'send'));
  }
  console.log(`CPU of ours (mean ms): openForm + copyPicture ` +
              `${(a.reduce((s, r) => s + r.cpuOpen, 0) / rounds).toFixed(1)}, send ` +
              `${(a.reduce((s, r) => s + r.cpuSend, 0) / rounds).toFixed(1)}`);
  line('browser memory, Pss of all processes (MiB)', memoryA.pss, memoryB.pss);
  line('browser memory, private (MiB)', memoryA.private, memoryB.private);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
