// What the browser tests share: the program on the "computer" host of the lab that
// run-in-lab.sh made, a headless Chromium on this host, files to send and their digests.
import {spawn, execFileSync} from 'node:child_process';
import {createHash, randomBytes} from 'node:crypto';
import {mkdtempSync, mkdirSync, readFileSync, writeFileSync, readdirSync, statSync} from 'node:fs';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {chromium} from 'playwright-core';

export const computerAddress = process.env.LAB_COMPUTER_ADDRESS;
const computerNamespace = process.env.LAB_COMPUTER_NS;
const program = process.env.QUORVEL_SEND_PROGRAM;
export const screenshotFolder = process.env.QUORVEL_SCREENSHOTS || path.join(tmpdir(), 'quorvel-screenshots');

// A bound for a hung test, not a speed goal.
export const patience = 120_000;

export function temporaryFolder(label) {
  return mkdtempSync(path.join(tmpdir(), 'quorvel-browser-' + label + '-'));
}

// The program with args on the computer, its home of its own, its JSON lines kept as they come.
export class Program {
  constructor(args, label) {
    const home = temporaryFolder(label + '-home');
    const env = {...process.env, HOME: home, LOCALAPPDATA: home, QUORVEL_SETTINGS_FILE: path.join(home, 'settings.ini'),
                 QUORVEL_DEVICE_NAME: 'Компьютер'};
    for (const name of ['QUORVEL_DEVICE_ID', 'QUORVEL_HTTP_PORT', 'QUORVEL_DISCOVERY_PORT', 'QUORVEL_FORCE_UNICAST',
                        'QUORVEL_REPORT_HOST', 'QUORVEL_STALL_SECONDS'])
      delete env[name];
    this.home = home;
    this.events = [];
    this.output = '';
    this.waiters = [];
    this.exited = null;
    this.process = spawn('ip', ['netns', 'exec', computerNamespace, program, ...args], {env, stdio: ['pipe', 'pipe', 'pipe']});
    let partial = '';
    this.process.stdout.setEncoding('utf8');
    this.process.stdout.on('data', (chunk) => {
      partial += chunk;
      const lines = partial.split('\n');
      partial = lines.pop();
      for (const line of lines) {
        this.output += line + '\n';
        try {
          this.events.push(JSON.parse(line));
        } catch (_) {
          // a plain line: kept in output only
        }
      }
      this.wake();
    });
    this.process.stderr.setEncoding('utf8');
    this.process.stderr.on('data', (chunk) => { this.output += chunk; });
    this.process.on('exit', (code, signal) => {
      this.exited = {code, signal};
      this.wake();
    });
  }

  wake() {
    for (const waiter of this.waiters.splice(0))
      waiter();
  }

  // The first event that matches, waiting for it as long as the program runs.
  async event(match, within = patience) {
    const deadline = Date.now() + within;
    for (;;) {
      const found = this.events.find(match);
      if (found)
        return found;
      if (this.exited)
        throw new Error('the program ended (' + JSON.stringify(this.exited) + ') first:\n' + this.output);
      const left = deadline - Date.now();
      if (left <= 0)
        throw new Error('no such event in time:\n' + this.output);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => { clearTimeout(timer); resolve(); });
      });
    }
  }

  type(line) {
    this.process.stdin.write(line + '\n');
  }

  async stop() {
    if (this.exited)
      return;
    const ended = new Promise((resolve) => this.process.on('exit', resolve));
    this.process.kill('SIGINT');
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 20_000);
    await ended;
    clearTimeout(timer);
  }
}

function chromiumOnPath() {
  return execFileSync('sh', ['-c', 'command -v chromium'], {encoding: 'utf8'}).trim();
}

// Debian's Chromium, never one of Playwright's own, with a profile of nothing and nothing of
// its own going out: no updates, no sync, no background requests.
export async function openBrowser(viewport) {
  const profile = temporaryFolder('profile');
  return chromium.launchPersistentContext(profile, {
    executablePath: chromiumOnPath(),
    headless: true,
    chromiumSandbox: process.getuid() !== 0,
    viewport,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

export const phone = {width: 390, height: 844};
export const desktop = {width: 1280, height: 800};

export function screenshotPath(name) {
  mkdirSync(screenshotFolder, {recursive: true});
  return path.join(screenshotFolder, name);
}

export function digestOf(file) {
  return createHash('sha256').update(readFileSync(file)).digest('hex');
}

// Writes files (relative path → size, or → Buffer) under a new folder; gives their paths.
export function makeFiles(label, files) {
  const folder = temporaryFolder(label);
  const paths = {};
  for (const [relative, content] of Object.entries(files)) {
    const full = path.join(folder, relative);
    mkdirSync(path.dirname(full), {recursive: true});
    writeFileSync(full, typeof content === 'number' ? randomBytes(content) : content);
    paths[relative] = full;
  }
  return {folder, paths};
}

// Every file under folder, relative to it, with its digest.
export function filesUnder(folder) {
  const found = {};
  const walk = (dir) => {
    let names = [];
    try {
      names = readdirSync(dir);
    } catch (_) {
      return;
    }
    for (const name of names) {
      const full = path.join(dir, name);
      if (statSync(full).isDirectory())
        walk(full);
      else
        found[path.relative(folder, full)] = digestOf(full);
    }
  };
  walk(folder);
  return found;
}
