"use strict";
// The page's Motion area: the poses and sequences of the panel's motion document, edited here
// and saved whole (PUT /api/motion/file, which checks it as kinovex-motion does), played by the
// panel, and a Stop that shows while anything plays.

(() => {
  const POLL_MS = 250;
  const EASINGS = ["linear", "ease-in", "ease-out", "ease-in-out"];
  const $ = (selector) => document.querySelector(selector);

  let doc = null;        // the motion document as the panel holds it
  let playing = null;    // GET /api/motion's "playing"
  let saving = Promise.resolve();
  let lastSeen = "";     // GET /api/motion's "last" as last shown

  // api() and messageOf() are panel.js's: one request, its JSON answer, and its message.

  function say(text) {
    const box = $("#motion-error");
    box.hidden = !text;
    box.textContent = text || "";
  }

  function failure(what, result) {
    return what + ": " + messageOf(result);
  }

  function element(tag, props = {}, children = []) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props)) {
      if (key === "text") node.textContent = value;
      else if (key === "on") for (const [event, handler] of Object.entries(value)) node.addEventListener(event, handler);
      else if (key in node) node[key] = value;
      else node.setAttribute(key, value);
    }
    for (const child of children) node.appendChild(child);
    return node;
  }

  function number(input, low, high, otherwise) {
    const value = Math.round(Number(input.value));
    return Number.isFinite(value) && input.value !== "" ? Math.min(high, Math.max(low, value)) : otherwise;
  }

  // --- the document ------------------------------------------------------------------------------

  async function load() {
    const result = await api("GET", "/api/motion/file");
    if (!result.ok) {
      say(failure("The motion document could not be read", result));
      return;
    }
    doc = result.data;
    render();
  }

  // Saves the changed document whole; a refusal leaves the panel's as it was and shows why.
  let pending = 0;       // saves not yet drawn; the body's data-saving says so, for tests
  function save(changed, what) {
    document.body.dataset.saving = ++pending;
    saving = saving.then(async () => {
      const result = await api("PUT", "/api/motion/file", changed);
      if (result.ok) {
        doc = changed;
        say("");
      } else {
        say(failure(what + " was not saved", result));
      }
      render();
      document.body.dataset.saving = --pending;
      return result.ok;
    });
    return saving;
  }

  function copy() {
    return JSON.parse(JSON.stringify(doc));
  }

  function poses() { return doc && doc.poses ? doc.poses : {}; }
  function sequences() { return doc && doc.sequences ? doc.sequences : {}; }

  function renamePose(from, to) {
    const changed = copy();
    const renamed = {};
    for (const [name, angles] of Object.entries(changed.poses)) renamed[name === from ? to : name] = angles;
    changed.poses = renamed;
    if (changed.home === from) changed.home = to;
    for (const sequence of Object.values(changed.sequences || {})) {
      for (const step of sequence.steps) if (step.pose === from) step.pose = to;
    }
    return changed;
  }

  // --- poses -------------------------------------------------------------------------------------

  function summary(angles) {
    return Object.entries(angles).map(([servo, angle]) => servo + "=" + angle).join(" ") || "no servos";
  }

  function renderPoses() {
    const list = $("#pose-list");
    list.replaceChildren();
    const names = Object.keys(poses());
    $("#no-poses").hidden = names.length > 0;
    for (const name of names) {
      const field = element("input", {
        type: "text", value: name, className: "pose-name", maxLength: 60,
        "aria-label": "Name of pose " + name,
        on: { change: () => {
          const to = field.value.trim();
          if (!to || to === name) { field.value = name; return; }
          if (to in poses()) { say("There is a pose \"" + to + "\" already."); field.value = name; return; }
          save(renamePose(name, to), "The new name");
        } },
      });
      const go = element("button", { type: "button", className: "go", text: "Go",
        "aria-label": "Go to pose " + name, on: { click: () => goTo(name) } });
      const remove = element("button", { type: "button", className: "delete danger", text: "Delete",
        "aria-label": "Delete pose " + name, on: { click: () => {
          const changed = copy();
          delete changed.poses[name];
          save(changed, "Deleting pose \"" + name + "\"");
        } } });
      list.appendChild(element("li", { className: "pose" }, [
        field, element("span", { className: "angles", text: summary(poses()[name]) }),
        element("span", { className: "actions" }, [go, remove]),
      ]));
    }
  }

  async function goTo(name) {
    const inMs = number($("#pose-time"), 0, 600000, 500);
    const result = await api("POST", "/api/motion/pose", { name, in_ms: inMs });
    if (!result.ok) say(failure("Going to pose \"" + name + "\" failed", result));
    else showPlaying({ kind: "pose", pose: name, step: 1, loop: 1 });
  }

  // The controller's targets of every servo the document covers, as a new pose.
  async function capture(event) {
    event.preventDefault();
    const name = $("#capture-name").value.trim();
    if (!name || !doc) return;
    const result = await api("GET", "/api/servos");
    if (!result.ok) {
      say(failure("The targets could not be read", result));
      return;
    }
    const pose = {};
    for (const servo of result.data.servos) {
      if (servo.servo < doc.servos) pose[String(servo.servo)] = servo.angle;
    }
    const changed = copy();
    changed.poses = Object.assign(changed.poses || {}, { [name]: pose });
    if (await save(changed, "Pose \"" + name + "\"")) $("#capture-name").value = "";
  }

  // --- sequences ---------------------------------------------------------------------------------

  function stepRow(sequenceName, steps, index) {
    const step = steps[index];
    const change = (apply, what) => {
      const changed = copy();
      apply(changed.sequences[sequenceName].steps);
      save(changed, what);
    };
    const label = (word) => "Step " + (index + 1) + " of " + sequenceName + ": " + word;
    let target;
    if ("pose" in step) {
      target = element("select", { className: "step-pose", "aria-label": label("pose"),
        on: { change: () => change((s) => { s[index].pose = target.value; }, "The step") } });
      for (const name of Object.keys(poses())) target.appendChild(element("option", { value: name, text: name }));
      target.value = step.pose;
    } else {
      target = element("span", { className: "step-angles", text: summary(step.angles) });
    }
    const field = (key, word, otherwise) => {
      const input = element("input", { type: "number", min: 0, max: 600000, step: 50, inputMode: "numeric",
        className: "step-" + key.replace("_", "-"), value: key in step ? step[key] : otherwise,
        "aria-label": label(word), on: { change: () => change((s) => {
          s[index][key] = number(input, 0, 600000, otherwise);
        }, "The step") } });
      return input;
    };
    const easing = element("select", { className: "step-easing", "aria-label": label("easing"),
      on: { change: () => change((s) => { s[index].easing = easing.value; }, "The step") } });
    for (const name of EASINGS) easing.appendChild(element("option", { value: name, text: name }));
    easing.value = step.easing || "linear";
    const swap = (other) => change((s) => { [s[index], s[other]] = [s[other], s[index]]; }, "The order");
    const up = element("button", { type: "button", className: "up", text: "↑", "aria-label": label("move up"),
      disabled: index === 0, on: { click: () => swap(index - 1) } });
    const down = element("button", { type: "button", className: "down", text: "↓", "aria-label": label("move down"),
      disabled: index === steps.length - 1, on: { click: () => swap(index + 1) } });
    const remove = element("button", { type: "button", className: "remove danger", text: "✕", "aria-label": label("remove"),
      disabled: steps.length === 1, on: { click: () => change((s) => { s.splice(index, 1); }, "Removing the step") } });
    return element("li", { className: "step" }, [
      element("span", { className: "step-nr", text: String(index + 1) }), target,
      element("label", { className: "field" }, [element("span", { text: "in" }), field("in_ms", "time in ms", 0), element("span", { className: "unit", text: "ms" })]),
      easing,
      element("label", { className: "field" }, [element("span", { text: "hold" }), field("hold_ms", "hold in ms", 0), element("span", { className: "unit", text: "ms" })]),
      element("span", { className: "actions" }, [up, down, remove]),
    ]);
  }

  function renderSequences() {
    const list = $("#sequence-list");
    list.replaceChildren();
    const names = Object.keys(sequences());
    $("#no-sequences").hidden = names.length > 0;
    for (const name of names) {
      const sequence = sequences()[name];
      const title = element("input", { type: "text", value: name, className: "sequence-name", maxLength: 60,
        "aria-label": "Name of sequence " + name, on: { change: () => {
          const to = title.value.trim();
          if (!to || to === name) { title.value = name; return; }
          if (to in sequences()) { say("There is a sequence \"" + to + "\" already."); title.value = name; return; }
          const changed = copy();
          const renamed = {};
          for (const [n, s] of Object.entries(changed.sequences)) renamed[n === name ? to : n] = s;
          changed.sequences = renamed;
          save(changed, "The new name");
        } } });
      const steps = element("ol", { className: "steps" });
      sequence.steps.forEach((_, index) => steps.appendChild(stepRow(name, sequence.steps, index)));
      const addStep = element("button", { type: "button", className: "add-step", text: "Add step",
        "aria-label": "Add step to " + name, on: { click: () => {
          const first = Object.keys(poses())[0];
          if (first === undefined) { say("Capture a pose first: a step goes to a pose."); return; }
          const changed = copy();
          changed.sequences[name].steps.push({ pose: first, in_ms: 500 });
          save(changed, "The new step");
        } } });
      const loop = element("input", { type: "number", min: 0, max: 1000000, value: sequence.loop === undefined ? 1 : sequence.loop,
        className: "loop", inputMode: "numeric", "aria-label": "Loops of " + name + " (0: until stopped)" });
      const play = element("button", { type: "button", className: "play", text: "Play",
        "aria-label": "Play " + name, on: { click: () => playSequence(name, number(loop, 0, 1000000, 1)) } });
      const remove = element("button", { type: "button", className: "delete danger", text: "Delete",
        "aria-label": "Delete sequence " + name, on: { click: () => {
          const changed = copy();
          delete changed.sequences[name];
          save(changed, "Deleting sequence \"" + name + "\"");
        } } });
      list.appendChild(element("section", { className: "sequence", "aria-label": "Sequence " + name }, [
        element("div", { className: "line" }, [title, remove]),
        steps,
        element("div", { className: "line" }, [
          addStep,
          element("label", { className: "field" }, [element("span", { text: "loops" }), loop]),
          play,
        ]),
      ]));
    }
  }

  async function addSequence(event) {
    event.preventDefault();
    const name = $("#sequence-name").value.trim();
    if (!name || !doc) return;
    const first = Object.keys(poses())[0];
    if (first === undefined) { say("Capture a pose first: a sequence plays poses."); return; }
    if (name in sequences()) { say("There is a sequence \"" + name + "\" already."); return; }
    const changed = copy();
    changed.sequences = Object.assign(changed.sequences || {}, { [name]: { steps: [{ pose: first, in_ms: 500 }] } });
    if (await save(changed, "Sequence \"" + name + "\"")) $("#sequence-name").value = "";
  }

  async function playSequence(name, loop) {
    const result = await api("POST", "/api/motion/play", { sequence: name, loop });
    if (!result.ok) say(failure("Playing \"" + name + "\" failed", result));
    else showPlaying({ kind: "sequence", sequence: name, step: 1, loop: 1 });
  }

  // --- the file ----------------------------------------------------------------------------------

  async function upload() {
    const file = $("#upload").files[0];
    if (!file) return;
    const text = await file.text();
    $("#upload").value = "";
    // The file's own text, so that a syntax error names its line and column.
    const result = await api("PUT", "/api/motion/file", text);
    if (!result.ok) {
      // The message starts with the place in the file: the line and column, or the path.
      say(file.name + " was not taken: " + messageOf(result));
      return;
    }
    say("");
    await load();
  }

  // --- what plays --------------------------------------------------------------------------------

  function describe(state) {
    if (state.kind === "sequence") {
      return "Playing sequence \u201c" + state.sequence + "\u201d, step " + state.step + ", loop " + state.loop;
    }
    if (state.kind === "pose") return "Going to pose \u201c" + state.pose + "\u201d";
    return "Moving";
  }

  function showPlaying(state) {
    playing = state;
    $("#playing-bar").hidden = !state;
    document.body.classList.toggle("playing", !!state);
    if (state) $("#playing-text").textContent = describe(state);
  }

  async function poll() {
    const result = await api("GET", "/api/motion");
    if (result.data && "playing" in result.data) showPlaying(result.data.playing);
    const last = result.data ? JSON.stringify(result.data.last) : lastSeen;
    if (last !== lastSeen) {
      lastSeen = last;
      const end = result.data.last;
      if (end && end.outcome === "failed") say("The motion failed in " + end.where + ".");
    }
    setTimeout(poll, POLL_MS);
  }

  async function stop() {
    const result = await api("POST", "/api/motion/stop", {});
    if (!result.ok) say(failure("Stop failed", result));
    else showPlaying(null);
  }

  function render() {
    if (!doc) return;
    renderPoses();
    renderSequences();
  }

  $("#capture-form").addEventListener("submit", capture);
  $("#sequence-form").addEventListener("submit", addSequence);
  $("#upload").addEventListener("change", upload);
  $("#stop").addEventListener("click", stop);
  load();
  poll();
})();
