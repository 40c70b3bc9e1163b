// The hosted front in a real browser: sign up, enrol an authenticator with a
// code from oathtool, keep the recovery codes, sign out, sign in with password
// and code, then once with a recovery code; consent to a connector; the admin
// dashboard and a ban. Every page is photographed into
// SCREENSHOT_DIR (a temporary folder when unset).

import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import puppeteer from 'puppeteer-core';
import { startServer, stop } from './front.mjs';

const data = mkdtempSync(join(tmpdir(), 'front-e2e-'));
const shots = process.env.SCREENSHOT_DIR || join(data, 'screenshots');
mkdirSync(shots, { recursive: true });

function totp(secret, offsetSeconds = 0) {
  const at = Math.floor(Date.now() / 1000) + offsetSeconds;
  return execFileSync('oathtool', ['--totp', '-b', '-N', `@${at}`, secret]).toString().trim();
}

const { child, port } = await startServer(data);
const base = `http://127.0.0.1:${port}`;
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
});

try {
  const page = await browser.newPage();
  await page.setViewport({ width: 900, height: 900 });
  const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
  const text = () => page.$eval('main', (m) => m.innerText);
  const submit = async (selector) => {
    await Promise.all([page.waitForNavigation(), page.click(selector)]);
  };
  const fill = async (fields) => {
    for (const [name, value] of Object.entries(fields)) {
      await page.type(`form input[name="${name}"]`, value);
    }
  };

  const email = 'Person@Example.test';
  const password = 'correct horse battery';

  // Sign-up, with one refusal first.
  await page.goto(`${base}/signup`);
  await shot('01-signup');
  await fill({ email, password: 'short', password_confirm: 'short' });
  await submit('form[action="/signup"] button');
  assert.match(await text(), /Your password must be at least 12 characters\./);
  await shot('02-signup-error');
  await fill({ email, password, password_confirm: password });
  await submit('form[action="/signup"] button');
  assert.equal(new URL(page.url()).pathname, '/totp/enrol');
  await shot('03-totp-enrol');

  // Enrolment with the authenticator's current code.
  const secret = await page.$eval('main code', (c) => c.textContent);
  assert.match(secret, /^[A-Z2-7]{32}$/);
  await fill({ code: totp(secret) });
  await submit('form[action="/totp/enrol"] button');
  const codes = await page.$$eval('main li code', (items) => items.map((c) => c.textContent));
  assert.equal(codes.length, 10);
  for (const code of codes) assert.match(code, /^[A-Za-z0-9_-]{8}$/);
  await shot('04-recovery-codes');

  await submit('a.primary');
  assert.equal(new URL(page.url()).pathname, '/account');
  assert.match(await text(), /Two-factor authentication is on\. Unused recovery codes: 10\./);
  assert.match(await text(), /person@example\.test/);
  await shot('05-account');

  const signOut = () => submit('form[action="/logout"] button');
  const signIn = async () => {
    await page.goto(`${base}/login`);
    await fill({ email: 'person@EXAMPLE.test', password });
    await submit('form[action="/login"] button');
    assert.equal(new URL(page.url()).pathname, '/totp/verify');
  };

  await signOut();
  assert.equal(new URL(page.url()).pathname, '/login');
  await shot('06-login');

  // Password and a fresh code (the next step: the enrolment spent this one).
  await signIn();
  await shot('07-totp-verify');
  await fill({ code: '000000' });
  await submit('form[action="/totp/verify"] button');
  assert.match(await text(), /That code is not valid\./);
  await shot('08-totp-verify-error');
  await fill({ code: totp(secret, 30) });
  await submit('form[action="/totp/verify"] button');
  assert.equal(new URL(page.url()).pathname, '/account');

  // A recovery code, once.
  await signOut();
  await signIn();
  await fill({ code: codes[0] });
  await submit('form[action="/totp/verify"] button');
  assert.equal(new URL(page.url()).pathname, '/account');
  assert.match(await text(), /Unused recovery codes: 9\./);
  await shot('09-account-after-recovery-code');

  // A connector's authorization request: the consent page, then the code on
  // its callback (a loopback address, here the front's own health check).
  const callback = `${base}/healthz`;
  const registered = await (await fetch(`${base}/register`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ redirect_uris: [callback], client_name: 'Example connector' }),
  })).json();
  const request = new URLSearchParams({
    response_type: 'code',
    client_id: registered.client_id,
    redirect_uri: callback,
    code_challenge: 'Y4Wv82cYjmqgMp178d7uEBhC9cnshYHlqGvvVgsdBTU',
    code_challenge_method: 'S256',
    state: 's1',
  });
  await page.goto(`${base}/authorize?${request}`);
  assert.match(await text(), /Example connector is requesting access/);
  await shot('10-consent');
  await submit('button[value="granted"]');
  const landed = new URL(page.url());
  assert.equal(landed.pathname, '/healthz');
  assert.match(landed.searchParams.get('code'), /^[A-Za-z0-9_-]{43}$/);
  assert.equal(landed.searchParams.get('state'), 's1');
  await page.goto(`${base}/account`);

  await signOut();
  await signIn();
  await fill({ code: codes[0] });
  await submit('form[action="/totp/verify"] button');
  assert.match(await text(), /That code is not valid\./);

  // The account page's own refusal, then the error page of a cross-site post.
  await page.goto(`${base}/login`);
  const other = await browser.newPage();
  await other.setViewport({ width: 900, height: 600 });
  await other.goto('data:text/html,<form method="post" action="' + base + '/logout"><button>go</button></form>');
  await Promise.all([other.waitForNavigation(), other.click('button')]);
  assert.match(await other.$eval('main', (m) => m.innerText), /another site/);
  await other.screenshot({ path: join(shots, '11-cross-site-refused.png'), fullPage: true });

  // The administrator's dashboard in a browser of its own, and a ban from it.
  const adminContext = await browser.createBrowserContext();
  const admin = await adminContext.newPage();
  await admin.setViewport({ width: 1100, height: 700 });
  await admin.goto(`${base}/signup`);
  for (const [name, value] of Object.entries({ email: 'admin@example.test', password, password_confirm: password })) {
    await admin.type(`form input[name="${name}"]`, value);
  }
  await Promise.all([admin.waitForNavigation(), admin.click('form[action="/signup"] button')]);
  await admin.goto(`${base}/admin`);
  const adminText = () => admin.$eval('main', (m) => m.innerText);
  assert.match(await adminText(), /person@example\.test/);
  await admin.screenshot({ path: join(shots, '12-admin.png'), fullPage: true });
  await Promise.all([admin.waitForNavigation(), admin.click('form[action="/admin/accounts/ban"] button')]);
  assert.equal(new URL(admin.url()).pathname, '/admin/accounts');
  assert.match(await adminText(), /banned/);
  await admin.screenshot({ path: join(shots, '13-admin-after-ban.png'), fullPage: true });
  console.log(`screenshots in ${shots}`);
} finally {
  await browser.close();
  await stop(child);
  if (!process.env.SCREENSHOT_DIR) rmSync(data, { recursive: true, force: true });
}
