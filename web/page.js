// The page: what the window shows and its one button, on the browser's main
// thread. The upgrade run itself is the core's (page_run.cpp), on its own
// threads; this script only hands it the user's choices and shows what it
// says. Nothing here waits for the core.
"use strict";

const TarnixPage = (() => {
  const $ = (id) => document.getElementById(id);
  let filters = [];           // the family's IDs, for the browser's chooser
  let ready = false;          // the core takes commands
  let busy = false;           // a run was asked for and has not ended
  let picked = null;          // the user's file: { name, bytes }
  let devices = new Map();    // number -> label: what the core can write

  const kList = 1;
  const kUpgrade = 2;

  // One command at a time: the core takes it from its mailbox shortly.
  function send(command, device, imageSize) {
    if (!Module._tarnix_page_command(command, device, imageSize)) {
      setTimeout(() => send(command, device, imageSize), 10);
    }
  }

  function nameDevices() {
    if (ready) send(kList, 0, -1);
  }

  function setProblem(text) {
    $("problem").textContent = text;
    $("problem").hidden = !text;
  }

  async function upgrade() {
    if (!ready || busy) return;
    busy = true;
    $("upgrade").disabled = true;
    let number = devices.size === 1 ? [...devices.keys()][0] : 0;
    if (devices.size !== 1) {
      // None allowed yet, or several: the browser's own chooser.
      let chosen = [];
      try {
        chosen = await TarnixWebHid.choose(filters);
      } catch (e) {
        chosen = [];
      }
      number = chosen.length > 0 ? chosen[0] : 0;
      if (number === 0 && devices.size > 1) {
        // Cancelled: nothing is written.
        busy = false;
        $("upgrade").disabled = false;
        return;
      }
    }
    send(kUpgrade, number, picked ? picked.bytes.length : -1);
  }

  async function pick(file) {
    if (!file) return;
    picked = { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
    $("image-name").textContent = `${file.name} (${picked.bytes.length.toLocaleString("en")} bytes)`;
    $("builtin").hidden = false;
  }

  function start() {
    const caption = `${TarnixCaption} ${TarnixVersion}`;
    document.title = caption;
    $("caption").textContent = caption;
    const option = document.createElement("option");
    option.textContent = TarnixVersion;
    $("version").append(option);
    $("upgrade").addEventListener("click", upgrade);
    $("pick").addEventListener("click", () => $("image").click());
    $("image").addEventListener("change", () => pick($("image").files[0]));
    $("builtin").addEventListener("click", () => {
      picked = null;
      $("image").value = "";
      $("image-name").textContent = "the built-in image";
      $("builtin").hidden = true;
    });
    $("message").addEventListener("close", () => {
      Module._tarnix_page_message_closed();
      TarnixPage.messageClosed();
    });
    $("message").addEventListener("cancel", (e) => e.preventDefault());  // OK closes it, not Escape

    if (!TarnixWebHid.supported()) {
      $("devices").textContent = "none";
      setProblem("This browser cannot reach USB HID devices. Open the page in a Chromium-based " +
                 "browser (Chrome, Edge, Opera) on a desktop, over HTTPS or from localhost.");
      return;
    }
    if (!self.crossOriginIsolated) {
      $("devices").textContent = "none";
      setProblem("The page needs its server to send the headers Cross-Origin-Opener-Policy: " +
                 "same-origin and Cross-Origin-Embedder-Policy: require-corp.");
      return;
    }
    const core = document.createElement("script");
    core.src = "tarnix-upgrade-web.js";
    document.body.append(core);
  }

  return {
    start,
    // Calls of the core's (page_link.cpp), on this thread.
    coreReady() {
      ready = true;
      TarnixWebHid.attach(Module, nameDevices);
      TarnixWebHid.refresh().then(nameDevices, nameDevices);
      $("upgrade").disabled = false;
    },
    setFamily(lines) {
      filters = lines.split("\n").filter(Boolean).map((ids) => {
        const [vendorId, productId] = ids.split(":").map((hex) => parseInt(hex, 16));
        return { vendorId, productId };
      });
    },
    showDevices(lines) {
      devices = new Map(lines.split("\n").filter(Boolean).map((line) => {
        const tab = line.indexOf("\t");
        return [Number(line.slice(0, tab)), line.slice(tab + 1)];
      }));
      const text = devices.size === 0 ? "none allowed yet: Upgrade asks the browser for one"
                 : devices.size === 1 ? [...devices.values()][0]
                 : `${devices.size} devices: Upgrade asks which one`;
      $("devices").textContent = text;
      $("devices").dataset.count = String(devices.size);
    },
    setButtonEnabled(enabled) {
      $("upgrade").disabled = !enabled;
    },
    setProgress(percent) {
      $("progress").value = percent;
      $("percent").textContent = `${percent}%`;
    },
    setStatus(text) {
      $("status").textContent = text;
    },
    showMessage(text, detail) {
      $("message-text").textContent = text;
      $("message-detail").textContent = detail;
      $("message").showModal();
    },
    copyPickedFile(ptr, size) {
      if (!picked || picked.bytes.length !== size) return -1;
      Module.HEAPU8.set(picked.bytes, ptr);
      return size;
    },
    // A run is over once its message is closed: the device is let go until
    // the next run, and the list is taken again.
    messageClosed() {
      busy = false;
      $("upgrade").disabled = false;
      TarnixWebHid.closeAll().then(nameDevices, nameDevices);
    },
  };
})();

// The core's module: its output goes to the browser's console.
var Module = {
  print: (text) => console.log(text),
  printErr: (text) => console.error(text),
};

TarnixPage.start();
