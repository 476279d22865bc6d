// The embedded page in headless Chromium, with a stub of the shell's page API
// that records every call, answers when the test says so and delivers events.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageUrl = pathToFileURL(path.resolve(here, "../../ui/index.html")).href;
const artefacts = process.env.FH_ARTEFACT_DIR ?? path.join(tmpdir(), "fernhollow-page-artefacts");

const MOSS = "rgb(111, 207, 151)";
const DIM = "rgb(198, 188, 163)";
const DAWN = "rgb(242, 196, 107)";

// Runs in the page before its own script: the page API global, recording.
function installStub() {
  const calls = [];
  const pending = [];
  const listeners = {};
  window.__stub = {
    calls,
    pending: () => pending.map((p) => p.command),
    settle(command, ok, value) {
      const i = pending.findIndex((p) => p.command === command);
      if (i < 0) throw new Error("no pending call of " + command);
      const [call] = pending.splice(i, 1);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    emit(name, payload) {
      for (const handler of listeners[name] ?? []) handler({ event: name, payload, id: 1 });
    },
  };
  window.__SHELL__ = {
    core: {
      invoke(command, args) {
        calls.push(args === undefined ? { command } : { command, args });
        return new Promise((resolve, reject) => pending.push({ command, resolve, reject }));
      },
    },
    event: {
      listen(name, handler) {
        calls.push({ listen: name });
        (listeners[name] ??= []).push(handler);
        return Promise.resolve(1);
      },
    },
  };
}

const status = (fields = {}) => ({
  wow_dir: null, api_url: "https://fernhollow.gg/api", files: [], characters: [],
  last_scan: null, uploaded_total: 0, error: null, ...fields,
});
const character = (fields = {}) => ({
  name: "Thalia", linked: true, kept: 0, uploaded: 0, last_url: null, note: null, ...fields,
});

let context;
let profile;

before(async () => {
  profile = mkdtempSync(path.join(tmpdir(), "fernhollow-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 560, height: 480 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function openPage({ stub = true } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  if (stub) await page.addInitScript(installStub);
  await page.goto(pageUrl);
  return { page, errors };
}

// Answers the oldest open call of `command`, then lets the page handle it.
async function settle(page, command, ok, value) {
  await page.evaluate(([c, o, v]) => window.__stub.settle(c, o, v), [command, ok, value]);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
}

async function emit(page, payload) {
  await page.evaluate((p) => window.__stub.emit("status", p), payload);
}

const calls = (page) => page.evaluate(() => window.__stub.calls);

// What the page shows, as plain data.
function view(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (el) => getComputedStyle(el).display !== "none";
    return {
      scan: $("scan").textContent,
      dir: $("dir").textContent,
      files: $("files").textContent,
      total: $("total").textContent,
      error: shown($("error")) ? $("error").textContent : null,
      empty: shown($("empty")),
      rows: [...$("chars").children].map((li) =>
        [...li.children].map((c) => [c.tagName.toLowerCase(), c.className, c.textContent])),
    };
  });
}

const initial = {
  scan: "—", dir: "not set", files: "", total: "0", error: null, empty: true, rows: [],
};

describe("loading", () => {
  test("shows the initial texts, subscribes to status and then asks for the status", async () => {
    const { page, errors } = await openPage();
    assert.deepEqual(await view(page), initial);
    assert.deepEqual(await calls(page), [{ listen: "status" }, { command: "get_status" }]);
    assert.equal(await page.title(), "Fernhollow Companion");
    assert.equal(await page.textContent("#site"), "fernhollow.gg/account →");
    assert.equal(await page.getAttribute("#site", "href"), null);
    assert.match(await page.textContent("footer"), /^\s*Closing this window keeps the companion in the tray\. It/);
    assert.equal((await page.innerText("footer")).includes("  "), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("without the page API the script stops at its first statement and the controls do nothing", async () => {
    const { page, errors } = await openPage({ stub: false });
    assert.equal(errors.length, 1);
    assert.match(errors[0], /core/);
    await page.click("#rescan");
    await page.click("#pick");
    await page.click("#site");
    assert.deepEqual(await view(page), initial);
    assert.equal(errors.length, 1);
    await page.close();
  });

  test("a refused get_status leaves the initial texts", async () => {
    const { page, errors } = await openPage();
    await settle(page, "get_status", false, "get_status not allowed");
    assert.deepEqual(await view(page), initial);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("render", () => {
  const cases = [
    {
      name: "before the first pass: no last scan, no rows",
      status: status({ wow_dir: "C:\\Games\\World of Warcraft" }),
      shows: { scan: "scanning…", dir: "C:\\Games\\World of Warcraft", files: "", total: "0", error: null, empty: true, rows: [] },
    },
    {
      name: "without a game folder",
      status: status({ error: "Pick your World of Warcraft folder." }),
      shows: { scan: "scanning…", dir: "not set", files: "", total: "0", error: "Pick your World of Warcraft folder.", empty: true, rows: [] },
    },
    {
      name: "one addon file is one file",
      status: status({ wow_dir: "/games/wow", files: ["/games/wow/a/Fernhollow.lua"], last_scan: "2024-05-01 20:15:00", uploaded_total: 7 }),
      shows: { scan: "last scan 2024-05-01 20:15:00", dir: "/games/wow", files: "1 Fernhollow.lua file found", total: "7", error: null, empty: true, rows: [] },
    },
    {
      name: "two addon files are files, and only the count shows",
      status: status({ files: ["/x/1/Fernhollow.lua", "/x/2/Fernhollow.lua"], uploaded_total: 12 }),
      shows: { scan: "scanning…", dir: "not set", files: "2 Fernhollow.lua files found", total: "12", error: null, empty: true, rows: [] },
    },
    {
      name: "empty texts and missing members count as missing",
      status: { wow_dir: "", last_scan: "", error: "", files: [], characters: [] },
      shows: { scan: "scanning…", dir: "not set", files: "", total: "0", error: null, empty: true, rows: [] },
    },
    {
      name: "markup in a folder and an error shows as text",
      status: status({ wow_dir: "<b>D:\\WoW</b>", error: "could not reach the site: <i>timeout</i> & more" }),
      shows: { scan: "scanning…", dir: "<b>D:\\WoW</b>", files: "", total: "0", error: "could not reach the site: <i>timeout</i> & more", empty: true, rows: [] },
    },
  ];

  test("sets every element from the status", async (t) => {
    const { page, errors } = await openPage();
    for (const [i, c] of cases.entries()) {
      await t.test(c.name, async () => {
        if (i === 0) await settle(page, "get_status", true, c.status);
        else await emit(page, c.status);
        assert.deepEqual(await view(page), c.shows);
      });
    }
    assert.equal(await page.locator("#dir b, #error i").count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("character rows", async () => {
    const { page, errors } = await openPage();
    const url = "https://fernhollow.gg/chronicle/s/42";
    await settle(page, "get_status", true, status({
      last_scan: "2024-05-01 20:15:00",
      characters: [
        character({ name: "Thalia", linked: false, kept: 3, note: "Not linked yet: open fernhollow.gg and link this character." }),
        character({ name: "Borin", kept: 3, uploaded: 3, last_url: url, note: "sent 3 sessions" }),
        character({ name: "Mira", kept: 2, uploaded: 1, note: "Sent? no: the site said 500" }),
        character({ name: "Kel", kept: 1, uploaded: 1, last_url: url }),
        character({ name: "Guild relay", kept: 2, uploaded: 2, last_url: url, note: "sent 2 sessions" }),
        character({ name: "<img src=x onerror=\"window.pwned=1\">", kept: 1, note: "<b>bold</b> & <script>" }),
      ],
    }));
    const shown = await view(page);
    assert.equal(shown.empty, false);
    const read = ["a", "note", "read the last one →"];
    assert.deepEqual(shown.rows, [
      [["span", "name", "Thalia"], ["span", "muted", "not linked · 0/3 sent"],
        ["span", "note", "Not linked yet: open fernhollow.gg and link this character."]],
      [["span", "name", "Borin"], ["span", "muted", "3/3 sent"], ["span", "note ok", "sent 3 sessions"], read],
      [["span", "name", "Mira"], ["span", "muted", "1/2 sent"], ["span", "note", "Sent? no: the site said 500"]],
      [["span", "name", "Kel"], ["span", "muted", "1/1 sent"], read],
      [["span", "name", "Guild relay"], ["span", "muted", "2/2 sent"], ["span", "note ok", "sent 2 sessions"], read],
      [["span", "name", "<img src=x onerror=\"window.pwned=1\">"], ["span", "muted", "0/1 sent"],
        ["span", "note", "<b>bold</b> & <script>"]],
    ]);
    assert.equal(await page.locator("#chars img, #chars b, #chars script").count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);

    const style = (selector) => page.$eval(selector, (el) => {
      const s = getComputedStyle(el);
      return { color: s.color, size: s.fontSize, cursor: s.cursor, column: s.gridColumn, weight: s.fontWeight };
    });
    assert.equal((await style("#chars li:nth-child(2) .note.ok")).color, MOSS);
    assert.equal((await style("#chars li:nth-child(3) .note")).color, DIM);
    assert.equal((await style("#chars li:nth-child(1) .note")).color, DIM);
    assert.deepEqual(await style("#chars li:nth-child(2) a.note"),
      { color: DIM, size: "13px", cursor: "pointer", column: "1 / -1", weight: "400" });
    assert.equal((await style("#chars li:nth-child(2) .name")).weight, "600");
    // A row is a grid of "1fr auto": the name at the left edge, the count flush right.
    assert.deepEqual(await page.$eval("#chars li:nth-child(4)", (li) => {
      const s = getComputedStyle(li);
      const box = (el) => el.getBoundingClientRect();
      const [name, count] = li.children;
      return { display: s.display, rowGap: s.rowGap, columnGap: s.columnGap, align: s.alignItems,
        nameLeft: box(name).left === box(li).left, countRight: Math.abs(box(count).right - box(li).right) < 1,
        wide: box(name).width > box(count).width };
    }), { display: "grid", rowGap: "4px", columnGap: "12px", align: "baseline", nameLeft: true, countRight: true, wide: true });
    assert.equal((await style("#site")).color, DAWN);
    assert.equal(await page.getAttribute("#chars a", "href"), null);

    mkdirSync(artefacts, { recursive: true });
    await emit(page, status({
      wow_dir: "C:\\Program Files (x86)\\World of Warcraft", files: ["a", "b"], last_scan: "2024-05-01 20:15:00",
      uploaded_total: 23, error: "could not reach the site: timed out",
      characters: [
        character({ name: "Thalia", linked: false, kept: 3, note: "Not linked yet: open fernhollow.gg and link this character." }),
        character({ name: "Borin", kept: 5, uploaded: 5, last_url: url, note: "sent 2 sessions" }),
        character({ name: "Guild relay", kept: 2, uploaded: 1, last_url: url }),
      ],
    }));
    await page.screenshot({ path: path.join(artefacts, "page.png"), fullPage: true });
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the same status twice gives the same page; the list is rebuilt, not added to", async () => {
    const { page } = await openPage();
    const s = status({ last_scan: "2024-05-01 20:15:00", characters: [character({ kept: 2, note: "sent 1 session" })] });
    await settle(page, "get_status", true, s);
    const first = await page.content();
    await emit(page, s);
    assert.equal(await page.content(), first);
    assert.equal(await page.locator("#chars li").count(), 1);
    await emit(page, status());
    assert.equal(await page.locator("#chars li").count(), 0);
    assert.equal((await view(page)).empty, true);
    await page.close();
  });

  test("an error that goes away hides the line; a later one shows it again with its text", async () => {
    const { page } = await openPage();
    await settle(page, "get_status", true, status({ error: "first" }));
    assert.equal((await view(page)).error, "first");
    await emit(page, status({ error: null }));
    assert.equal((await view(page)).error, null);
    assert.equal(await page.textContent("#error"), "first", "the old text stays, unseen");
    await emit(page, status({ error: "second" }));
    assert.equal((await view(page)).error, "second");
    await page.close();
  });
});

describe("calls", () => {
  test("buttons and links call their commands, each click a new call", async () => {
    const { page, errors } = await openPage();
    const url = "https://fernhollow.gg/chronicle/s/7";
    await settle(page, "get_status", true, status({ last_scan: "2024-05-01 20:00:00", characters: [character({ kept: 1, uploaded: 1, last_url: url })] }));

    await page.click("#pick");
    await page.click("#pick");
    await settle(page, "pick_folder", true, status({ wow_dir: "/picked", last_scan: "2024-05-01 20:01:00" }));
    assert.equal((await view(page)).dir, "/picked");

    await page.click("#rescan");
    assert.equal((await view(page)).scan, "scanning…");
    await settle(page, "scan_now", true, status({ wow_dir: "/picked", last_scan: "2024-05-01 20:02:00", uploaded_total: 4 }));
    assert.equal((await view(page)).scan, "last scan 2024-05-01 20:02:00");
    assert.equal((await view(page)).total, "4");

    await page.click("#site");
    await emit(page, status({ characters: [character({ last_url: url })] }));
    await page.click("#chars a.note");
    const before = await page.content();
    await settle(page, "open_site", true, null);
    await settle(page, "open_site", true, null);
    assert.equal(await page.content(), before, "the reply of open_site is ignored");

    assert.deepEqual(await calls(page), [
      { listen: "status" }, { command: "get_status" }, { command: "pick_folder" }, { command: "pick_folder" },
      { command: "scan_now" }, { command: "open_site", args: { path: null } },
      { command: "open_site", args: { path: url } },
    ]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a refused call leaves the page as it was; a refused scan keeps scanning… until the next status", async () => {
    const { page, errors } = await openPage();
    const url = "https://fernhollow.gg/chronicle/s/9";
    const shown = status({ wow_dir: "/w", files: ["f"], last_scan: "2024-05-01 20:00:00", uploaded_total: 3, error: "x",
      characters: [character({ kept: 1, uploaded: 1, last_url: url, note: "sent 1 session" })] });
    await settle(page, "get_status", true, shown);
    const before = await page.content();
    const beforeView = await view(page);

    await page.click("#pick");
    await settle(page, "pick_folder", false, "refused");
    await page.click("#site");
    await settle(page, "open_site", false, "refused");
    await page.click("#chars a.note");
    await settle(page, "open_site", false, "refused");
    assert.equal(await page.content(), before);

    await page.click("#rescan");
    await settle(page, "scan_now", false, "refused");
    assert.deepEqual(await view(page), { ...beforeView, scan: "scanning…" });
    await emit(page, shown);
    assert.equal(await page.content(), before);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("a reply that arrives after a newer event replaces it", async () => {
    const { page } = await openPage();
    await emit(page, status({ last_scan: "2024-05-01 20:05:00" }));
    await settle(page, "get_status", true, status({ last_scan: "2024-05-01 20:00:00" }));
    assert.equal((await view(page)).scan, "last scan 2024-05-01 20:00:00");
    await page.close();
  });
});

describe("layout and style", () => {
  test("a long folder path stays on one line with an ellipsis; the buttons keep their size", async () => {
    const { page } = await openPage();
    await settle(page, "get_status", true, status({ wow_dir: "/short" }));
    const measure = () => page.evaluate(() => {
      const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.width, r.height]; };
      const dir = document.getElementById("dir");
      return { pick: box("pick"), rescan: box("rescan"), dir: box("dir"), clipped: dir.scrollWidth > dir.clientWidth,
        overflow: getComputedStyle(dir).textOverflow, wrap: getComputedStyle(dir).whiteSpace };
    });
    const short = await measure();
    await emit(page, status({ wow_dir: "D:\\" + "Very Long Folder Name\\".repeat(20) + "World of Warcraft" }));
    const long = await measure();
    assert.equal(short.clipped, false);
    assert.equal(long.clipped, true);
    assert.equal(long.overflow, "ellipsis");
    assert.equal(long.wrap, "nowrap");
    assert.equal(long.dir[1], short.dir[1], "one line");
    assert.deepEqual(long.pick, short.pick);
    assert.deepEqual(long.rescan, short.rescan);
    await page.close();
  });

  test("long texts stay inside the window at its narrowest and its default width", async () => {
    const { page } = await openPage();
    const word = "Abcdefghijklmnopqrstuvwxyz".repeat(6);  // no place to break
    await settle(page, "get_status", true, status({
      wow_dir: "/home/player/Games/lutris/prefixes/battlenet/drive_c/Program Files (x86)/World of Warcraft/_retail_/" + word,
      files: ["/a/Fernhollow.lua"],
      error: "/home/player/" + word + "/Fernhollow.lua: " + word,
      characters: [
        character({ name: word, kept: 12345, uploaded: 12345, note: "sent " + word + " (" + word + ")", last_url: "https://fernhollow.gg/s/1" }),
        character({ name: "Thalia", linked: false, kept: 3, note: "not linked: " + word }),
      ],
    }));
    for (const width of [480, 560]) {
      await page.setViewportSize({ width, height: 480 });
      const got = await page.evaluate(() => {
        const right = (el) => el.getBoundingClientRect().right;
        const dir = document.getElementById("dir");
        const ends = [...document.querySelectorAll("button, a, li > *, #error, #dir")].map(right);
        return {
          window: window.innerWidth, document: document.documentElement.scrollWidth,
          rightmost: Math.max(...ends), dirLines: Math.round(dir.getBoundingClientRect().height / parseFloat(getComputedStyle(dir).lineHeight)),
          dirCut: dir.scrollWidth > dir.clientWidth, pick: document.getElementById("pick").getBoundingClientRect().width,
        };
      });
      assert.equal(got.document, got.window, `nothing wider than ${width} px`);
      assert.ok(got.rightmost <= got.window, `every button, link and text ends inside ${width} px: ${got.rightmost}`);
      assert.equal(got.dirLines, 1);
      assert.equal(got.dirCut, true);
      assert.ok(got.pick > 60, "Choose… keeps its size");
    }
    await page.close();
  });

  test("colours and rules", async () => {
    const { page } = await openPage();
    const vars = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return ["--ground", "--card", "--line", "--moss", "--dawn", "--gold", "--ink", "--dim", "--red"]
        .map((v) => s.getPropertyValue(v).trim());
    });
    assert.deepEqual(vars, ["#0a1410", "#11201a", "#2a4a3c", "#6fcf97", "#f2c46b", "#c9a227", "#ece3cc", "#c6bca3", "#ff8a8a"]);
    const rules = [
      ["body", "background-color", "rgb(10, 20, 16)"], ["body", "color", "rgb(236, 227, 204)"],
      ["body", "font-size", "15px"], ["body", "line-height", "22.5px"], ["body", "user-select", "none"],
      ["body", "margin", "0px"], ["body", "font-family", 'Georgia, "Times New Roman", serif'],
      ["header", "display", "flex"], ["header", "justify-content", "space-between"],
      ["header", "align-items", "baseline"], ["header", "padding", "18px 22px 10px"],
      ["header", "border-bottom", "1px solid rgb(42, 74, 60)"],
      ["h1", "text-transform", "uppercase"], ["h1", "color", "rgb(201, 162, 39)"], ["h1", "font-size", "17px"],
      ["h1", "font-weight", "400"], ["#scan", "color", DIM], ["#scan", "font-size", "12px"],
      ["main", "display", "grid"], ["main", "row-gap", "14px"], ["main", "padding", "16px 22px 22px"],
      [".card", "background-color", "rgb(17, 32, 26)"], [".card", "border-radius", "6px"],
      [".card", "padding", "12px 14px"], [".k", "color", MOSS], [".k", "font-size", "11px"],
      [".k", "letter-spacing", "1.32px"], ["#dir", "color", DIM], ["#dir", "font-size", "13px"],
      ["#files", "font-size", "12px"], ["#files", "margin-top", "6px"], ["#error", "color", "rgb(255, 138, 138)"],
      ["#rescan", "color", "rgb(27, 20, 8)"], ["#rescan", "border", "1px solid rgb(90, 64, 20)"],
      ["#rescan", "background-image", "linear-gradient(rgb(232, 196, 106), rgb(184, 144, 42))"],
      ["#rescan", "font-weight", "600"], ["#rescan", "cursor", "pointer"], ["#rescan", "padding", "6px 12px"],
      ["#pick", "background-image", "none"], ["#pick", "background-color", "rgba(0, 0, 0, 0)"],
      ["#pick", "color", DIM], ["#pick", "border-color", "rgb(42, 74, 60)"],
      ["#chars", "list-style-type", "none"], ["#chars", "margin", "8px 0px 0px"], ["#chars", "display", "grid"],
      ["footer", "color", DIM], ["footer", "font-size", "12px"], ["footer", "padding", "0px 22px 18px"],
      ["#total", "color", DIM], ["#empty", "color", DIM], ["#site", "cursor", "pointer"],
      ["body", "-webkit-user-select", "none"], ["h1", "margin", "0px"], ["h1", "letter-spacing", "1.36px"],
      [".card", "border", "1px solid rgb(42, 74, 60)"], [".k", "text-transform", "uppercase"],
      [".row", "display", "flex"], [".row", "flex-wrap", "wrap"], [".row", "align-items", "center"],
      [".row", "column-gap", "10px"], ["#dir", "flex-grow", "1"], ["#dir", "min-width", "0px"],
      ["#dir", "overflow-x", "hidden"], ["#rescan", "border-radius", "4px"], ["#rescan", "font-family", "Georgia, serif"],
      ["#rescan", "font-size", "13px"], ["#rescan", "line-height", "13px"], ["#rescan", "letter-spacing", "0.52px"],
      ["#chars", "padding", "0px"], ["#chars", "row-gap", "6px"],
    ];
    const actual = await page.evaluate((list) => list.map(([sel, prop]) =>
      getComputedStyle(document.querySelector(sel)).getPropertyValue(prop)), rules);
    assert.deepEqual(actual.map((v, i) => [...rules[i].slice(0, 2), v]), rules);
    assert.equal(await page.$eval("#pick", (el) => getComputedStyle(el).boxSizing), "border-box");
    assert.equal(await page.getAttribute('meta[name="viewport"]', "content"), "width=device-width, initial-scale=1");
    await page.hover("#rescan");
    assert.equal(await page.$eval("#rescan", (el) => getComputedStyle(el).filter), "brightness(1.1)");
    assert.equal(await page.$eval("#pick", (el) => getComputedStyle(el).filter), "none");
    await page.close();
  });
});
