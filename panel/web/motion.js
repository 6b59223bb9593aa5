"use strict";
// The page's Motion area: the poses, sequences, speed, limits and home of the panel's motion
// document, edited here and saved whole (PUT /api/motion/file, which checks it as kinovex-motion
// does), undone and redone by the panel's history; each sequence's timeline drawn from the
// planner's own frames (POST /api/motion/plan), scrubbed with the servos following; moves made by
// hand recorded as a new sequence; jogging by keyboard and gamepad; played by the panel, and a
// Stop that shows while anything plays.

(() => {
  const POLL_MS = 250;
  // The curves a step may take: the easings, and the profiles that keep a servo's limits.
  const EASINGS = ["linear", "ease-in", "ease-out", "ease-in-out", "trapezoid", "s-curve"];
  const $ = (selector) => document.querySelector(selector);

  let doc = null;        // the motion document as the panel holds it
  let playing = null;    // GET /api/motion's "playing"
  let saving = Promise.resolve();
  let lastSeen = "";     // GET /api/motion's "last" as last shown
  let periodMs = 20;     // the panel's frame period: scrubbing and jogging never send faster
  let history = { undo: 0, redo: 0 };
  const plans = {};      // sequence name (or POSE_KEY) -> its plan, as the timeline draws it
  // The timeline of the latest move to a pose: a key no sequence can have (a name holds no
  // control characters), and what it plans.
  const POSE_KEY = "\u0000pose";
  let poseMove = null;
  const timelines = {};  // sequence name -> its timeline's parts
  const SERVO_COLOURS = ["#2563eb", "#dc2626", "#16a34a", "#d97706", "#7c3aed", "#0891b2", "#db2777", "#65a30d"];
  // How far a recorded path may be from the sequence made of it, in raw units.
  const RECORD_TOLERANCE = 2;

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
    renderPad();
  }

  // --- undo and redo (the panel keeps the history, so it outlives a reload) ----------------------

  function showHistory(counts) {
    history = counts;
    $("#undo").disabled = !counts.undo;
    $("#redo").disabled = !counts.redo;
    $("#undo").title = counts.undo + " change" + (counts.undo === 1 ? "" : "s") + " to undo";
    $("#redo").title = counts.redo + " change" + (counts.redo === 1 ? "" : "s") + " to redo";
  }

  async function historyStep(forward) {
    document.body.dataset.saving = ++pending;
    saving = saving.then(async () => {
      const result = await api("POST", forward ? "/api/motion/redo" : "/api/motion/undo", {});
      if (!result.ok) say(failure(forward ? "Redo failed" : "Undo failed", result));
      else {
        showHistory(result.data.history);
        if (result.data.changed) { say(""); await load(); }
      }
      document.body.dataset.saving = --pending;
    });
    return saving;
  }

  document.addEventListener("keydown", (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    const redo = (key === "z" && event.shiftKey) || (key === "y" && !event.shiftKey);
    if (key !== "z" && !redo) return;
    // A text field keeps its own undo.
    const active = document.activeElement;
    if (active && active.matches("input[type=text], input[type=number], textarea")) return;
    event.preventDefault();
    historyStep(redo);
  });

  // Saves the changed document whole; a refusal leaves the panel's as it was and shows why.
  let pending = 0;       // saves not yet drawn; the body's data-saving says so, for tests
  function save(changed, what) {
    document.body.dataset.saving = ++pending;
    saving = saving.then(async () => {
      const result = await api("PUT", "/api/motion/file", changed);
      if (result.ok) {
        doc = changed;
        say("");
        showHistory({ undo: history.undo + 1, redo: 0 }); // the next poll gives the panel's count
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
    // The move's timeline, planned from where the servos are headed now, under the poses.
    poseMove = { pose: name, in_ms: inMs };
    const box = $("#pose-timeline");
    box.replaceChildren(timeline(POSE_KEY));
    box.hidden = false;
    timelines[POSE_KEY].node.dataset.pose = name;
    timelines[POSE_KEY].plot.setAttribute("aria-label", "Timeline of the move to pose " + name +
      ": drag or use the arrow keys to move the servos to a moment");
    await loadPlan(POSE_KEY);
    const result = await api("POST", "/api/motion/pose", { name, in_ms: inMs });
    if (!result.ok) say(failure("Going to pose \"" + name + "\" failed", result));
    else {
      anchor = { name: POSE_KEY, loop: 1, step: 1, t: 0, at: performance.now() };
      showPlaying({ kind: "pose", pose: name, step: 1, loop: 1 });
    }
  }

  // The controller's targets of the chosen servos (all by default), as a new pose.
  async function capture(event) {
    event.preventDefault();
    const name = $("#capture-name").value.trim();
    if (!name || !doc) return;
    const result = await api("GET", "/api/servos");
    if (!result.ok) {
      say(failure("The targets could not be read", result));
      return;
    }
    const chosen = new Set([...document.querySelectorAll("#capture-servos input:checked")].map((box) => box.value));
    if (chosen.size === 0) { say("Choose at least one servo to capture."); return; }
    const pose = {};
    for (const servo of servoList()) {
      const read = result.data.servos.find((s) => s.servo === servo.channel);
      if (read && chosen.has(servo.key)) pose[servo.key] = toUnit(servo, read.angle);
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
    // Without a time a step of a file with speed or acceleration limits takes the least they
    // allow: shown empty, not as the 0 it would be without limits, and emptied to mean it again.
    const moveTime = () => {
      if (!limited()) return field("in_ms", "time in ms", 0);
      const input = element("input", { type: "number", min: 0, max: 600000, step: 50, inputMode: "numeric",
        className: "step-in-ms", value: "in_ms" in step ? step.in_ms : "", placeholder: "least",
        "aria-label": label("time in ms (empty: the least the limits allow)"), on: { change: () => change((s) => {
          if (input.value === "") delete s[index].in_ms;
          else s[index].in_ms = number(input, 0, 600000, 0);
        }, "The step") } });
      return input;
    };
    // Empty: the file's speed.
    const speed = element("input", { type: "number", min: 0, max: 254, step: 1, inputMode: "numeric",
      className: "step-speed", value: "speed" in step ? step.speed : "", placeholder: String(fileSpeed()),
      "aria-label": label("speed (empty: the file's)"), on: { change: () => change((s) => {
        if (speed.value === "") delete s[index].speed;
        else s[index].speed = number(speed, 0, 254, fileSpeed());
      }, "The step's speed") } });
    const easing = element("select", { className: "step-easing", "aria-label": label("easing"),
      on: { change: () => change((s) => { s[index].easing = easing.value; }, "The step") } });
    if (sequences()[sequenceName].smooth) {
      // One curve through every pose: a step of a smooth sequence has no easing of its own.
      easing.appendChild(element("option", { value: "smooth", text: "smooth" }));
      easing.disabled = true;
    } else {
      for (const name of EASINGS) easing.appendChild(element("option", { value: name, text: name }));
      // A step without one takes the file's: linear in version 1, trapezoid after, unless it says.
      easing.value = step.easing || doc.easing || (doc.version >= 2 ? "trapezoid" : "linear");
    }
    const swap = (other) => change((s) => { [s[index], s[other]] = [s[other], s[index]]; }, "The order");
    const up = element("button", { type: "button", className: "up", text: "↑", "aria-label": label("move up"),
      disabled: index === 0, on: { click: () => swap(index - 1) } });
    const down = element("button", { type: "button", className: "down", text: "↓", "aria-label": label("move down"),
      disabled: index === steps.length - 1, on: { click: () => swap(index + 1) } });
    const remove = element("button", { type: "button", className: "remove danger", text: "✕", "aria-label": label("remove"),
      disabled: steps.length === 1, on: { click: () => change((s) => { s.splice(index, 1); }, "Removing the step") } });
    return element("li", { className: "step" }, [
      element("span", { className: "step-nr", text: String(index + 1) }), target,
      element("label", { className: "field" }, [element("span", { text: "in" }), moveTime(), element("span", { className: "unit", text: "ms" })]),
      easing,
      element("label", { className: "field" }, [element("span", { text: "hold" }), field("hold_ms", "hold in ms", 0), element("span", { className: "unit", text: "ms" })]),
      element("label", { className: "field" }, [element("span", { text: "speed" }), speed]),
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
        className: "loop", inputMode: "numeric", "aria-label": "Loops of " + name + " (0: until stopped)",
        on: { change: () => {
          const changed = copy();
          changed.sequences[name].loop = number(loop, 0, 1000000, 1);
          save(changed, "The loop count");
        } } });
      const play = element("button", { type: "button", className: "play", text: "Play",
        "aria-label": "Play " + name, on: { click: () => playSequence(name, number(loop, 0, 1000000, 1)) } });
      // Version 2: through the poses without stopping; the steps' easings go, being refused then.
      const smooth = element("input", { type: "checkbox", className: "smooth", checked: sequence.smooth === true,
        "aria-label": "Smooth: " + name + " passes through its poses without stopping",
        on: { change: () => {
          const changed = copy();
          const target = changed.sequences[name];
          if (smooth.checked) {
            target.smooth = true;
            for (const step of target.steps) delete step.easing;
          } else {
            delete target.smooth;
          }
          save(changed, "Smooth");
        } } });
      const remove = element("button", { type: "button", className: "delete danger", text: "Delete",
        "aria-label": "Delete sequence " + name, on: { click: () => {
          const changed = copy();
          delete changed.sequences[name];
          save(changed, "Deleting sequence \"" + name + "\"");
        } } });
      list.appendChild(element("section", { className: "sequence", "aria-label": "Sequence " + name }, [
        element("div", { className: "line" }, [title, remove]),
        timeline(name),
        steps,
        element("div", { className: "line" }, [
          addStep,
          element("label", { className: "field" }, [element("span", { text: "loops" }), loop]),
          ...(doc.version >= 2 ? [element("label", { className: "field" }, [smooth, element("span", { text: "smooth" })])] : []),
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
    // The timeline shows what plays: planned from where the servos are headed now.
    await loadPlan(name);
    const result = await api("POST", "/api/motion/play", { sequence: name, loop });
    if (!result.ok) say(failure("Playing \"" + name + "\" failed", result));
    else {
      anchor = { name, loop: 1, step: 1, t: 0, at: performance.now() };
      showPlaying({ kind: "sequence", sequence: name, step: 1, loop: 1 });
    }
  }

  // --- the timeline ------------------------------------------------------------------------------
  // One curve per servo that the sequence moves, in the planner's frames (x: ms from the start,
  // y: 0 at the top to 254 at the bottom of the viewBox), each in its servo's unit, the steps'
  // boundaries and names, the loop; a playhead while it plays; dragging or the keyboard scrubs.

  // The vertical scales: one per unit among the moving servos, from the least to the most that
  // their ranges stand for (raw 0 and 254 stand for at0 and at254; a reversed pair, at0 above
  // at254, draws its servo upside down against its bytes). Raw is 0 to 254: the bytes as they
  // are. The first moving servo's unit is the axis on the right, another one's on the left.
  function scalesOf(plan) {
    const byUnit = new Map();
    for (const servo of plan.moving) {
      const info = plan.servos[servo];
      const low = Math.min(info.at0, info.at254), high = Math.max(info.at0, info.at254);
      const scale = byUnit.get(info.unit);
      if (scale) { scale.low = Math.min(scale.low, low); scale.high = Math.max(scale.high, high); }
      else byUnit.set(info.unit, { unit: info.unit, low, high });
    }
    if (!byUnit.size) byUnit.set("raw", { unit: "raw", low: 0, high: 254 });
    return byUnit;
  }

  // Where a value of the scale's unit is drawn: 0 at its most, 254 at its least.
  function heightOf(scale, value) {
    const y = scale.high > scale.low ? 254 * (scale.high - value) / (scale.high - scale.low) : 127;
    return Math.round(y * 1000) / 1000;
  }

  function unitValue(info, raw) {
    return info.at0 + raw * (info.at254 - info.at0) / 254;
  }

  // Round values between the ends of a scale, about four steps of 1, 2, 2.5 or 5 times a power
  // of ten, none too close to an end for its label.
  function ticksOf(scale) {
    const span = scale.high - scale.low;
    if (!(span > 0)) return [];
    const rough = span / 4;
    const power = Math.pow(10, Math.floor(Math.log10(rough)));
    const step = [1, 2, 2.5, 5, 10].map((m) => m * power).find((m) => m >= rough);
    const values = [];
    for (let k = Math.ceil(scale.low / step); k * step <= scale.high; ++k) {
      const value = Math.round(k * step * 1e6) / 1e6;
      if (value - scale.low >= 0.1 * span && scale.high - value >= 0.1 * span) values.push(value);
    }
    return values;
  }

  function unitText(value, unit) {
    return value + (unit === "raw" ? "" : " " + unit);
  }

  const SVG = "http://www.w3.org/2000/svg";
  function svg(tag, attributes = {}) {
    const node = document.createElementNS(SVG, tag);
    for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
    return node;
  }

  function targetsNow() {
    // What the sliders show: the controller's targets, or what the person just set.
    if (typeof cards === "undefined" || !cards.length || !doc) return undefined;
    const from = [];
    for (const card of cards) {
      if (!card || card.angle.value === "") return undefined;
      from.push(Number(card.angle.value));
    }
    return from.length ? from : undefined;
  }

  function timeline(name) {
    let parts = timelines[name];
    if (!parts) {
      const curves = svg("svg", { class: "curves", preserveAspectRatio: "none", "aria-hidden": "true", focusable: "false" });
      const plot = element("div", { className: "plot", tabIndex: 0, role: "slider",
        "aria-label": "Timeline of " + name + ": drag or use the arrow keys to move the servos to a moment",
        "aria-valuemin": 0, "aria-valuemax": 0, "aria-valuenow": 0 }, [curves]);
      const labels = element("div", { className: "step-labels" });
      const legend = element("div", { className: "legend" });
      const readout = element("span", { className: "readout", text: "" });
      const axis = element("div", { className: "axis" });
      const node = element("div", name === POSE_KEY ? { className: "timeline" } : { className: "timeline", "data-sequence": name },
        [element("div", { className: "timeline-head" }, [legend, readout]), plot, labels, axis]);
      parts = { node, plot, curves, labels, legend, readout, axis, cursor: null, playhead: null, t: 0 };
      timelines[name] = parts;
      scrubbing(name, parts);
    }
    return parts.node;
  }

  function seconds(ms) {
    return (ms / 1000).toFixed(ms < 10000 ? 2 : 1) + " s";
  }

  let drawn = 0; // plans drawn, for tests
  function draw(name) {
    const parts = timelines[name];
    const plan = plans[name];
    if (!parts || !plan) return;
    const began = performance.now();
    const span = Math.max(plan.duration_ms, plan.period_ms);
    const curves = parts.curves;
    curves.replaceChildren();
    curves.setAttribute("viewBox", "0 0 " + span + " 254");
    const names = plan.servos.map((servo) => servo.name);
    // Step boundaries, and the loop's start as a heavier line.
    for (const step of plan.steps) {
      if (step.start_ms <= 0) continue;
      const looping = step.step === 1;
      curves.appendChild(svg("line", { x1: step.start_ms, x2: step.start_ms, y1: 0, y2: 254,
        class: looping ? "loop-line" : "step-line", "vector-effect": "non-scaling-stroke" }));
    }
    const scales = scalesOf(plan);
    const [first, second] = [...scales.values()];
    // Round values of the axis's unit as lines across (the bytes of a raw scale have none).
    if (first.unit !== "raw") {
      for (const value of ticksOf(first)) {
        const y = heightOf(first, value);
        curves.appendChild(svg("line", { x1: 0, x2: span, y1: y, y2: y, class: "grid-line",
          "vector-effect": "non-scaling-stroke" }));
      }
    }
    const legend = [];
    plan.moving.forEach((servo, i) => {
      const colour = SERVO_COLOURS[i % SERVO_COLOURS.length];
      const info = plan.servos[servo];
      const scale = scales.get(info.unit);
      const y = (raw) => heightOf(scale, unitValue(info, raw));
      // Before the first frame the servo is where it starts.
      let points = "0," + y(plan.start[servo]);
      for (let k = 0; k < plan.frames.length; ++k) points += " " + plan.t_ms[k] + "," + y(plan.frames[k][servo]);
      curves.appendChild(svg("polyline", { points, class: "curve", stroke: colour, "data-servo": servo,
        "data-unit": info.unit, "vector-effect": "non-scaling-stroke" }));
      legend.push(element("span", { className: "key" }, [
        element("span", { className: "swatch", style: "background:" + colour }),
        element("span", { text: (/^\d+$/.test(names[servo]) ? "servo " : "") + names[servo] + (plan.servos[servo].unit !== "raw" ? " (" + plan.servos[servo].unit + ")" : "") })]));
    });
    parts.legend.replaceChildren(...legend);
    // The axis: each scale's ends, and the first one's round values between them.
    parts.plot.querySelectorAll(".y-label").forEach((node) => node.remove());
    const label = (scale, side, value, where) => element("span", {
      className: "y-label " + side + " " + where, "aria-hidden": "true", "data-y": heightOf(scale, value),
      text: where === "tick" ? String(value) : unitText(value, scale.unit),
      style: where === "tick" ? "top:calc(4px + (100% - 8px) * " + heightOf(scale, value) / 254 + ")" : "" });
    for (const [scale, side] of [[first, "right"], [second, "left"]]) {
      if (!scale) continue;
      parts.plot.append(label(scale, side, scale.high, "top"), label(scale, side, scale.low, "bottom"));
      if (scale === first && scale.unit !== "raw") {
        for (const value of ticksOf(scale)) parts.plot.append(label(scale, side, value, "tick"));
      }
    }
    parts.cursor = svg("line", { class: "cursor", x1: 0, x2: 0, y1: 0, y2: 254, "vector-effect": "non-scaling-stroke" });
    parts.playhead = svg("line", { class: "playhead", x1: 0, x2: 0, y1: 0, y2: 254, "vector-effect": "non-scaling-stroke", visibility: "hidden" });
    curves.append(parts.cursor, parts.playhead);
    // The steps' numbers and names under the curves.
    const labels = plan.steps.map((step) => {
      const what = step.label.replace(/^pose "(.*)"$/, "$1");
      return element("span", { className: "step-label" + (step.loop > 1 ? " again" : ""),
        style: "left:" + (100 * step.start_ms / span) + "%;width:" + (100 * (step.end_ms - step.start_ms) / span) + "%",
        title: "Step " + step.step + ", loop " + step.loop + ": " + what,
        text: step.step + " " + what });
    });
    parts.labels.replaceChildren(...labels);
    const loops = plan.loops === 0 ? "loops until stopped" : plan.loops === 1 ? "plays once" : "loops " + plan.loops + " times";
    parts.axis.replaceChildren(
      element("span", { text: "0 s" }),
      element("span", { className: "loops", text: plan.passes > 1 ? "shown twice: " + loops : loops }),
      element("span", { text: seconds(span) + (plan.truncated ? " (cut)" : "") }));
    parts.plot.setAttribute("aria-valuemax", Math.round(span));
    place(name, Math.min(parts.t, span));
    parts.plot.getBoundingClientRect(); // the layout, in the time measured
    parts.node.dataset.drawMs = (performance.now() - began).toFixed(1);
    document.body.dataset.plansDrawn = ++drawn;
  }

  let planTickets = {};
  async function loadPlan(name) {
    const ticket = (planTickets[name] || 0) + 1;
    planTickets[name] = ticket;
    const body = name === POSE_KEY ? Object.assign({}, poseMove) : { sequence: name };
    const from = targetsNow();
    if (from) body.from = from;
    const began = performance.now();
    const result = await api("POST", "/api/motion/plan", body);
    if (planTickets[name] !== ticket) return; // a newer one is on its way
    if (!result.ok) {
      delete plans[name];
      if (timelines[name]) timelines[name].readout.textContent = "no timeline: " + messageOf(result);
      return;
    }
    plans[name] = result.data;
    periodMs = result.data.period_ms;
    draw(name);
    if (timelines[name]) timelines[name].node.dataset.planMs = (performance.now() - began).toFixed(1);
  }

  // The frame due at time t: the latest at or before it; before the first, the start.
  function frameAt(plan, t) {
    let low = 0, high = plan.t_ms.length - 1, found = -1;
    while (low <= high) {
      const mid = (low + high) >> 1;
      if (plan.t_ms[mid] <= t) { found = mid; low = mid + 1; } else high = mid - 1;
    }
    const step = plan.steps.find((s) => t < s.end_ms) || plan.steps[plan.steps.length - 1];
    return { index: found, angles: found < 0 ? plan.start : plan.frames[found], speed: step ? step.speed : 254, step };
  }

  function place(name, t) {
    const parts = timelines[name];
    const plan = plans[name];
    if (!parts || !plan) return;
    parts.t = t;
    if (parts.cursor) { parts.cursor.setAttribute("x1", t); parts.cursor.setAttribute("x2", t); }
    const { step, angles } = frameAt(plan, t);
    const text = seconds(t) + (step ? ", step " + step.step + (plan.passes > 1 ? " of loop " + step.loop : "") : "");
    // The moving servos at that moment, in their units.
    const at = plan.moving.map((servo) => {
      const info = plan.servos[servo];
      const value = info.unit === "raw" ? angles[servo] : Math.round(unitValue(info, angles[servo]) * 10) / 10;
      return (/^\d+$/.test(info.name) ? "servo " : "") + info.name + " " + value + (info.unit === "raw" ? "" : " " + info.unit);
    }).join(", ");
    parts.readout.textContent = text + (at ? " · " + at : "");
    parts.plot.setAttribute("aria-valuenow", Math.round(t));
    parts.plot.setAttribute("aria-valuetext", text);
  }

  // Scrubbing sends the frame at the chosen time, at most once a frame period and one request
  // at a time, always the newest; releasing leaves the servos there.
  let scrubWanted = null, scrubSending = false, scrubLast = 0, scrubTimer = null, scrubSent = 0;
  function scrubTo(name, t) {
    const plan = plans[name];
    if (!plan) return;
    t = Math.max(0, Math.min(t, plan.duration_ms));
    place(name, t);
    const frame = frameAt(plan, t);
    scrubWanted = { angles: frame.angles.slice(), speeds: frame.angles.map(() => frame.speed) };
    pumpScrub();
  }

  async function pumpScrub() {
    if (scrubSending || !scrubWanted || scrubTimer) return;
    const wait = scrubLast + periodMs - performance.now();
    if (wait > 0) {
      scrubTimer = setTimeout(() => { scrubTimer = null; pumpScrub(); }, wait);
      return;
    }
    const body = scrubWanted;
    scrubWanted = null;
    scrubSending = true;
    scrubLast = performance.now();
    const result = await api("PUT", "/api/servos", body);
    document.body.dataset.scrubSent = ++scrubSent;
    scrubSending = false;
    if (!result.ok) say(failure("Scrubbing failed", result));
    pumpScrub();
  }

  function scrubbing(name, parts) {
    const timeAt = (event) => {
      const box = parts.plot.getBoundingClientRect();
      const plan = plans[name];
      if (!plan || box.width <= 0) return 0;
      return Math.max(0, Math.min(1, (event.clientX - box.left) / box.width)) * Math.max(plan.duration_ms, plan.period_ms);
    };
    let dragging = false;
    parts.plot.addEventListener("pointerdown", (event) => {
      if (!plans[name]) return;
      dragging = true;
      parts.plot.setPointerCapture(event.pointerId);
      parts.plot.focus();
      scrubTo(name, timeAt(event));
      event.preventDefault();
    });
    parts.plot.addEventListener("pointermove", (event) => { if (dragging) scrubTo(name, timeAt(event)); });
    for (const end of ["pointerup", "pointercancel"]) {
      parts.plot.addEventListener(end, () => { dragging = false; });
    }
    parts.plot.addEventListener("keydown", (event) => {
      const plan = plans[name];
      if (!plan) return;
      const moves = { ArrowRight: plan.period_ms, ArrowUp: plan.period_ms, ArrowLeft: -plan.period_ms,
                      ArrowDown: -plan.period_ms, PageUp: 1000, PageDown: -1000 };
      let t;
      if (event.key in moves) t = parts.t + moves[event.key] * (event.shiftKey ? 10 : 1);
      else if (event.key === "Home") t = 0;
      else if (event.key === "End") t = plan.duration_ms;
      else return;
      event.preventDefault();
      scrubTo(name, t);
    });
  }

  // The playhead: from the panel's reported step and loop, moved on by the clock in between.
  let anchor = null; // {name, loop, step, t, at}: step `step` of loop `loop` began at plan time t
  function stepEntry(plan, loop, step) {
    const pass = plan.passes > 1 && loop > 1 ? 2 : 1;
    return plan.steps.find((s) => s.loop === pass && s.step === step);
  }

  function followPlaying(state) {
    // A move to the pose whose timeline shows follows it too.
    if (state && state.kind === "pose" && poseMove && state.pose === poseMove.pose && plans[POSE_KEY]) {
      if (!anchor || anchor.name !== POSE_KEY) anchor = { name: POSE_KEY, loop: 1, step: 1, t: 0, at: performance.now() };
      return;
    }
    if (!state || state.kind !== "sequence" || !plans[state.sequence]) { anchor = null; return; }
    const plan = plans[state.sequence];
    if (anchor && anchor.name === state.sequence && anchor.loop === state.loop && anchor.step === state.step) return;
    const entry = stepEntry(plan, state.loop, state.step);
    if (!entry) return;
    // The reported step began no later than now; keep the clock's time when it is within it.
    const guess = anchor && anchor.name === state.sequence ? anchorTime() : entry.start_ms;
    const t = guess >= entry.start_ms && guess <= entry.end_ms ? guess : entry.start_ms;
    anchor = { name: state.sequence, loop: state.loop, step: state.step, t, at: performance.now() };
  }

  function anchorTime() {
    const plan = plans[anchor.name];
    const entry = stepEntry(plan, anchor.loop, anchor.step);
    let t = anchor.t + performance.now() - anchor.at;
    if (entry) t = Math.min(t, entry.end_ms);
    return t;
  }

  function animate() {
    for (const [name, parts] of Object.entries(timelines)) {
      if (!parts.playhead) continue;
      if (anchor && anchor.name === name) {
        const t = anchorTime();
        parts.playhead.setAttribute("x1", t);
        parts.playhead.setAttribute("x2", t);
        parts.playhead.setAttribute("visibility", "visible");
        parts.node.dataset.playheadMs = Math.round(t);
      } else if (parts.playhead.getAttribute("visibility") !== "hidden") {
        parts.playhead.setAttribute("visibility", "hidden");
        delete parts.node.dataset.playheadMs;
      }
    }
    requestAnimationFrame(animate);
  }
  requestAnimationFrame(animate);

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
    followPlaying(state);
    $("#playing-bar").hidden = !state;
    document.body.classList.toggle("playing", !!state);
    if (state) $("#playing-text").textContent = describe(state);
  }

  async function poll() {
    const result = await api("GET", "/api/motion");
    if (result.data && "playing" in result.data) showPlaying(result.data.playing);
    if (result.data && result.data.history) showHistory(result.data.history);
    if (result.data && result.data.period_ms) periodMs = result.data.period_ms;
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

  // --- speed, limits, home, apply ----------------------------------------------------------------

  function fileSpeed() { return doc && doc.speed !== undefined ? doc.speed : 254; }
  // Whether a servo of the file has a speed or an acceleration limit (version 2 only).
  function limited() {
    const servos = doc && doc.version >= 2 && doc.servos && typeof doc.servos === "object" ? doc.servos : {};
    return Object.values(servos).some((s) => s && ("max_speed" in s || "max_accel" in s));
  }

  // --- the document's servos ---------------------------------------------------------------------
  // A file counts its servos (poses name them by channel, values raw) or names them, each with a
  // channel, a unit and the range raw 0 to 254 stands for (poses name them by name, values in the
  // unit). The panel drives one controller: the file's first.

  function named() { return !!doc && typeof doc.servos === "object" && doc.servos !== null; }

  function servoList() {
    if (!doc) return [];
    if (!named()) {
      return Array.from({ length: doc.servos }, (_, channel) => ({
        key: String(channel), channel, name: String(channel), unit: "raw", at0: 0, at254: 254, settings: null }));
    }
    const first = doc.controllers ? Object.keys(doc.controllers)[0] : undefined;
    return Object.entries(doc.servos)
      .filter(([, settings]) => settings.controller === undefined || settings.controller === first)
      .map(([name, settings]) => ({ key: name, channel: settings.channel, name, unit: settings.unit || "raw",
        at0: settings.range ? settings.range[0] : 0, at254: settings.range ? settings.range[1] : 254, settings }))
      .sort((a, b) => a.channel - b.channel);
  }

  function label(servo) { return /^\d+$/.test(servo.name) ? "Servo " + servo.name : servo.name; }

  // A raw byte in the servo's unit: to 0.01 in deg and us, which reads back as the same byte.
  function toUnit(servo, raw) {
    if (servo.unit === "raw") return raw;
    return Math.round((servo.at0 + raw * (servo.at254 - servo.at0) / 254) * 100) / 100;
  }

  // A value in the unit as its byte: to the nearest, a half away from zero, within 0 to 254.
  function toRaw(servo, value) {
    if (servo.unit === "raw") return value;
    const exact = (value - servo.at0) * 254 / (servo.at254 - servo.at0);
    return Math.max(0, Math.min(254, Math.sign(exact) * Math.round(Math.abs(exact))));
  }

  // The file's limits of a servo, in raw, low first.
  function fileLimit(channel) {
    if (!doc) return [0, 254];
    if (!named()) {
      const limit = doc.limits ? doc.limits[String(channel)] : undefined;
      return limit ? [limit.min, limit.max] : [0, 254];
    }
    const servo = servoList().find((s) => s.channel === channel);
    if (!servo || (servo.settings.min === undefined && servo.settings.max === undefined)) return [0, 254];
    const ends = [servo.settings.min, servo.settings.max].map((v, i) => v === undefined ? (i ? 254 : 0) : toRaw(servo, v));
    return [Math.min(...ends), Math.max(...ends)];
  }

  function renderSettings() {
    const speed = $("#file-speed");
    if (document.activeElement !== speed) speed.value = fileSpeed();
    const home = $("#file-home");
    home.replaceChildren(element("option", { value: "", text: named() ? "the servos' own" : "none" }),
      ...Object.keys(poses()).map((name) => element("option", { value: name, text: name })));
    home.value = doc.home || "";
    const list = $("#limit-list");
    list.replaceChildren();
    const limits = doc.limits || {};
    // Named servos keep their limits, home and rates in their own unit; counted ones in limits.
    const keys = named() ? ["min", "max", "home", "max_speed", "max_accel"] : ["min", "max"];
    for (const servo of servoList()) {
      const own = named() ? servo.settings : limits[servo.key];
      const raw = servo.unit === "raw";
      const field = (key) => element("input", { type: "number", step: raw ? 1 : "any", inputMode: raw ? "numeric" : "decimal",
        className: "limit-" + key.replace("_", "-"), value: own && own[key] !== undefined ? own[key] : "",
        placeholder: key === "min" ? String(Math.min(toUnit(servo, 0), toUnit(servo, 254)))
          : key === "max" ? String(Math.max(toUnit(servo, 0), toUnit(servo, 254))) : "",
        "aria-label": label(servo) + " " + key.replace("_", " ") + " in the file (empty: none)",
        on: { change: () => setServoValue(servo, key, row) } });
      const unit = servo.unit === "raw" ? "" : " " + servo.unit;
      const words = { min: "min", max: "max", home: "home", max_speed: "speed" + unit + "/s", max_accel: "accel" + unit + "/s²" };
      const row = element("li", { className: "limit" }, [
        element("span", { className: "servo-nr", text: label(servo) + (unit ? " (" + servo.unit + ")" : "") }),
        ...(named() ? [servoNaming(servo)] : []),
        ...keys.map((key) => element("label", { className: "field" }, [element("span", { text: words[key] }), field(key)])),
      ]);
      list.appendChild(row);
    }
  }

  // A named servo's name, unit and range. A new unit or range converts every value of the servo
  // in the file (poses, steps, min, max, home, its rates), so that each stands for the same byte.
  const UNIT_RANGES = { raw: null, deg: [0, 180], us: [500, 2500] };
  function servoNaming(servo) {
    const name = element("input", { type: "text", value: servo.name, className: "servo-name", maxLength: 60,
      "aria-label": "Name of " + label(servo).toLowerCase(), on: { change: () => {
        const to = name.value.trim();
        if (!to || to === servo.name) { name.value = servo.name; return; }
        if (to in doc.servos) { say("There is a servo \u201c" + to + "\u201d already."); name.value = servo.name; return; }
        save(renameServo(servo.key, to), "The new name of " + servo.name);
      } } });
    const unit = element("select", { className: "servo-unit", "aria-label": "Unit of " + label(servo).toLowerCase(),
      on: { change: () => reunit(servo, unit.value, UNIT_RANGES[unit.value]) } });
    for (const choice of Object.keys(UNIT_RANGES)) unit.appendChild(element("option", { value: choice, text: choice }));
    unit.value = servo.unit;
    const parts = [name, unit];
    if (servo.unit !== "raw") {
      const end = (i) => {
        const input = element("input", { type: "number", step: "any", inputMode: "decimal", className: "servo-range" + i,
          value: i ? servo.at254 : servo.at0,
          "aria-label": label(servo) + (i ? ": the value raw 254 stands for" : ": the value raw 0 stands for"),
          on: { change: () => {
            const ends = [servo.at0, servo.at254];
            ends[i] = Number(input.value);
            if (!Number.isFinite(ends[i]) || ends[0] === ends[1]) { input.value = i ? servo.at254 : servo.at0; return; }
            reunit(servo, servo.unit, ends);
          } } });
        return input;
      };
      parts.push(element("label", { className: "field" }, [element("span", { text: "0 is" }), end(0)]),
                 element("label", { className: "field" }, [element("span", { text: "254 is" }), end(1)]));
    }
    return element("span", { className: "servo-naming" }, parts);
  }

  function eachValue(changed, key, convert) {
    for (const pose of Object.values(changed.poses || {})) if (key in pose) pose[key] = convert(pose[key]);
    for (const sequence of Object.values(changed.sequences || {})) {
      for (const step of sequence.steps) if (step.angles && key in step.angles) step.angles[key] = convert(step.angles[key]);
    }
  }

  function renameServo(from, to) {
    const changed = copy();
    changed.servos = Object.fromEntries(Object.entries(changed.servos).map(([k, v]) => [k === from ? to : k, v]));
    const rename = (object) => Object.fromEntries(Object.entries(object).map(([k, v]) => [k === from ? to : k, v]));
    for (const [name, pose] of Object.entries(changed.poses || {})) changed.poses[name] = rename(pose);
    for (const sequence of Object.values(changed.sequences || {})) {
      for (const step of sequence.steps) if (step.angles) step.angles = rename(step.angles);
    }
    return changed;
  }

  function reunit(servo, unit, range) {
    const changed = copy();
    const settings = changed.servos[servo.key];
    const to = { unit, at0: range ? range[0] : 0, at254: range ? range[1] : 254 };
    const exact = (v) => (v - servo.at0) * 254 / (servo.at254 - servo.at0);
    const round = (v) => unit === "raw" ? Math.max(0, Math.min(254, Math.round(v))) : Math.round(v * 100) / 100;
    const convert = (v) => round(to.at0 + exact(v) * (to.at254 - to.at0) / 254);
    eachValue(changed, servo.key, convert);
    if (settings.home !== undefined) settings.home = convert(settings.home);
    if (settings.min !== undefined || settings.max !== undefined) {
      const ends = [settings.min, settings.max].filter((v) => v !== undefined).map(convert);
      // A reversed range turns min and max round.
      if (settings.min !== undefined && settings.max !== undefined) [settings.min, settings.max] = ends.sort((a, b) => a - b);
      else if ((to.at254 - to.at0) * (servo.at254 - servo.at0) > 0) { if (settings.min !== undefined) settings.min = ends[0]; else settings.max = ends[0]; }
      else if (settings.min !== undefined) { delete settings.min; settings.max = ends[0]; } else { delete settings.max; settings.min = ends[0]; }
    }
    const scale = Math.abs((to.at254 - to.at0) / (servo.at254 - servo.at0));
    for (const rate of ["max_speed", "max_accel"]) {
      // Raw takes whole numbers only; at least 1, since 0 would be no limit.
      if (settings[rate] !== undefined) {
        settings[rate] = unit === "raw" ? Math.max(1, Math.round(settings[rate] * scale)) : Math.round(settings[rate] * scale * 100) / 100;
      }
    }
    if (unit === "raw") { delete settings.unit; delete settings.range; } else { settings.unit = unit; settings.range = [to.at0, to.at254]; }
    save(changed, "The unit of " + servo.name);
  }

  function setServoValue(servo, key, row) {
    const input = row.querySelector(".limit-" + key.replace("_", "-"));
    const changed = copy();
    const what = "The " + key.replace("_", " ") + " of " + label(servo).toLowerCase();
    if (named()) {
      const settings = changed.servos[servo.key];
      const value = Number(input.value);
      if (input.value === "") delete settings[key];
      else if (!Number.isFinite(value)) { say(what + " must be a number."); return; }
      else settings[key] = value;
      save(changed, what);
      return;
    }
    const min = row.querySelector(".limit-min"), max = row.querySelector(".limit-max");
    const limits = changed.limits || {};
    if (min.value === "" && max.value === "") delete limits[servo.key];
    else {
      // One end given: the other is the widest.
      limits[servo.key] = { min: number(min, 0, 254, 0), max: number(max, 0, 254, 254) };
    }
    if (Object.keys(limits).length) changed.limits = limits; else delete changed.limits;
    save(changed, what);
  }

  async function limitsFromCards() {
    // Busy from the read on, so that the body's data-saving covers the whole change.
    document.body.dataset.saving = ++pending;
    try { await cardsIntoFile(); } finally { document.body.dataset.saving = --pending; }
  }

  async function cardsIntoFile() {
    const result = await api("GET", "/api/servos");
    if (!result.ok) { say(failure("The cards' limits could not be read", result)); return; }
    // The file then holds what the cards show: the whole range 0 to 254 is no limit.
    const changed = copy();
    const limits = changed.limits || {};
    let known = 0;
    for (const servo of servoList()) {
      const card = result.data.servos.find((s) => s.servo === servo.channel);
      if (!card || card.min === null || card.max === null) continue;
      ++known;
      const whole = card.min === 0 && card.max === 254;
      if (named()) {
        const settings = changed.servos[servo.key];
        const ends = [toUnit(servo, card.min), toUnit(servo, card.max)].sort((a, b) => a - b);
        if (whole) { delete settings.min; delete settings.max; } else [settings.min, settings.max] = ends;
      } else if (whole) delete limits[servo.key];
      else limits[servo.key] = { min: card.min, max: card.max };
    }
    if (!known) { say("The controller has reported no limits yet."); return; }
    if (!named()) { if (Object.keys(limits).length) changed.limits = limits; else delete changed.limits; }
    await save(changed, "The cards' limits");
  }

  async function apply() {
    const inMs = number($("#apply-time"), 0, 600000, 2000);
    const result = await api("POST", "/api/motion/apply", { in_ms: inMs });
    if (!result.ok) { say(failure("Apply failed", result)); return; }
    say("");
    if (result.data.home) showPlaying({ kind: "pose", pose: result.data.home, step: 1, loop: 1 });
  }

  function renderCaptureServos() {
    const box = $("#capture-servos");
    const before = new Map([...box.querySelectorAll("input")].map((input) => [input.value, input.checked]));
    const choices = [];
    for (const servo of servoList()) {
      const checked = before.has(servo.key) ? before.get(servo.key) : true;
      choices.push(element("label", { className: "check" }, [
        element("input", { type: "checkbox", value: servo.key, checked, "aria-label": "Capture " + label(servo).toLowerCase() }),
        element("span", { text: servo.name })]));
    }
    box.replaceChildren(box.querySelector("legend"), ...choices);
  }

  function render() {
    if (!doc) return;
    renderPoses();
    renderSequences();
    renderSettings();
    renderCaptureServos();
    for (const name of Object.keys(timelines)) {
      if (name !== POSE_KEY && !(name in sequences())) { delete timelines[name]; delete plans[name]; }
    }
    if (poseMove && !(poseMove.pose in poses())) {
      poseMove = null;
      $("#pose-timeline").hidden = true;
    }
    for (const name of Object.keys(sequences())) loadPlan(name);
  }

  // --- jogging: keyboard and gamepad -------------------------------------------------------------
  // Within the card's limits (the controller's) and the file's, and never faster than the frame
  // rate: a change waits for the next frame time, and the newest value goes.

  const jogLast = [], jogTimer = [];

  // delta is in the file's unit of the servo (raw where it has none). The value is kept exactly
  // between jogs, so that ten steps of 1 deg make 10 deg, whatever each byte rounds to.
  const jogAt = []; // per channel: {raw, value} after the last jog
  function jog(channel, delta) {
    if (typeof cards === "undefined" || !cards[channel] || cards[channel].angle.disabled) return false;
    const card = cards[channel];
    const [low, high] = fileLimit(channel);
    const min = Math.max(low, Number(card.angle.min)), max = Math.min(high, Number(card.angle.max));
    const raw = Number(card.angle.value);
    const servo = servoList().find((s) => s.channel === channel);
    const exact = (byte) => servo.at0 + byte * (servo.at254 - servo.at0) / 254;
    let target = raw + delta;
    let exactValue = null;
    if (servo && servo.unit !== "raw") {
      const last = jogAt[channel];
      exactValue = (last && last.raw === raw ? last.value : exact(raw)) + delta;
      target = toRaw(servo, exactValue);
      // A step smaller than a byte still moves: one byte that way.
      if (target === raw) {
        target = raw + Math.sign(delta * (servo.at254 - servo.at0));
        exactValue = exact(target);
      }
    }
    const value = Math.max(min, Math.min(max, target));
    // Held at a limit, the next jog starts from the byte.
    jogAt[channel] = exactValue !== null && value === target ? { raw: value, value: exactValue } : null;
    card.angle.value = card.angleNumber.value = value;
    card.touchedMs = Date.now();
    sendJog(channel);
    return true;
  }

  function sendJog(servo) {
    if (jogTimer[servo]) return;
    const wait = (jogLast[servo] || 0) + periodMs - performance.now();
    if (wait > 0) {
      jogTimer[servo] = setTimeout(() => { jogTimer[servo] = null; sendJog(servo); }, wait);
      return;
    }
    jogLast[servo] = performance.now();
    move(servo); // panel.js: one request in flight for the servo, the newest value
  }

  document.addEventListener("keydown", (event) => {
    const target = event.target;
    const match = target && target.id ? /^servo(\d+)-angle$/.exec(target.id) : null;
    if (!match || event.ctrlKey || event.metaKey || event.altKey) return;
    const steps = { ArrowRight: 1, ArrowUp: 1, ArrowLeft: -1, ArrowDown: -1, PageUp: 10, PageDown: -10 };
    if (!(event.key in steps)) return;
    event.preventDefault();
    jog(Number(match[1]), steps[event.key]);
  }, true);

  const PAD_KEY = "kinovex-panel.gamepad";
  const PAD_AXES = 4;
  let pad = { on: false, axes: [0, 1, -1, -1], rate: 90, dead: 0.15 };
  try { pad = Object.assign(pad, JSON.parse(localStorage.getItem(PAD_KEY) || "{}")); } catch (e) { /* keep the defaults */ }
  let padTimer = null, padLast = 0;
  const padRest = []; // per servo: the fraction of a unit not yet sent

  function savePad() {
    try { localStorage.setItem(PAD_KEY, JSON.stringify(pad)); } catch (e) { /* private mode: not kept */ }
  }

  function renderPad() {
    $("#pad-on").checked = pad.on;
    $("#pad-rate").value = pad.rate;
    $("#pad-dead").value = pad.dead;
    const servos = servoList();
    const axes = [];
    for (let axis = 0; axis < PAD_AXES; ++axis) {
      const select = element("select", { id: "pad-axis" + axis, className: "pad-axis",
        on: { change: () => { pad.axes[axis] = Number(select.value); savePad(); } } });
      select.appendChild(element("option", { value: "-1", text: "nothing" }));
      for (const servo of servos) select.appendChild(element("option", { value: String(servo.channel), text: label(servo).toLowerCase() === servo.name ? servo.name : "servo " + servo.name }));
      select.value = String(pad.axes[axis] === undefined ? -1 : pad.axes[axis]);
      axes.push(element("label", { className: "field", htmlFor: "pad-axis" + axis }, [
        element("span", { text: "stick axis " + axis }), select]));
    }
    $("#pad-axes").replaceChildren(...axes);
    padRunning();
  }

  function padRunning() {
    if (pad.on && !padTimer) { padLast = performance.now(); padTimer = setInterval(padTick, periodMs); }
    if (!pad.on && padTimer) { clearInterval(padTimer); padTimer = null; $("#pad-status").textContent = ""; }
  }

  function padTick() {
    const pads = navigator.getGamepads ? [...navigator.getGamepads()].filter((g) => g && g.connected) : [];
    const now = performance.now();
    const dt = Math.min(0.1, (now - padLast) / 1000);
    padLast = now;
    const status = pads.length ? "using " + pads[0].id : "no gamepad: press one of its buttons";
    if ($("#pad-status").textContent !== status) $("#pad-status").textContent = status;
    if (!pads.length) return;
    pad.axes.forEach((servo, axis) => {
      if (servo < 0) return;
      const value = pads[0].axes[axis] || 0;
      const size = Math.abs(value) <= pad.dead ? 0 : (Math.abs(value) - pad.dead) / (1 - pad.dead);
      if (!size) { padRest[servo] = 0; return; }
      padRest[servo] = (padRest[servo] || 0) + Math.sign(value) * size * pad.rate * dt;
      const whole = Math.trunc(padRest[servo]);
      if (whole) { padRest[servo] -= whole; jog(servo, whole); }
    });
  }

  $("#pad-on").addEventListener("change", () => { pad.on = $("#pad-on").checked; savePad(); padRunning(); });
  $("#pad-rate").addEventListener("change", () => { pad.rate = number($("#pad-rate"), 1, 1000, 90); savePad(); });
  $("#pad-dead").addEventListener("change", () => {
    const value = Number($("#pad-dead").value);
    pad.dead = Number.isFinite(value) ? Math.min(0.9, Math.max(0, value)) : 0.15;
    savePad();
  });

  // --- record ------------------------------------------------------------------------------------
  // The targets as the person sets them (sliders, jog, gamepad), taken at the frame rate; stopping
  // keeps the points the path cannot do without (within RECORD_TOLERANCE at every sample) as the
  // steps of a new sequence, each reached in its recorded time, linearly.

  let recording = null;

  function sample() {
    recording.samples.push({ t: performance.now() - recording.began, angles: cards.map((card) => Number(card.angle.value)) });
  }

  // Douglas-Peucker over time, every servo at once: a point stays when leaving it out would put
  // the straight line between its neighbours more than `tolerance` from some sample.
  function thin(samples, tolerance) {
    const keep = new Array(samples.length).fill(false);
    keep[0] = keep[samples.length - 1] = true;
    const spans = [[0, samples.length - 1]];
    while (spans.length) {
      const [a, b] = spans.pop();
      let worst = 0, at = -1;
      for (let i = a + 1; i < b; ++i) {
        const f = (samples[i].t - samples[a].t) / (samples[b].t - samples[a].t);
        for (let s = 0; s < samples[i].angles.length; ++s) {
          const line = samples[a].angles[s] + (samples[b].angles[s] - samples[a].angles[s]) * f;
          const off = Math.abs(samples[i].angles[s] - line);
          if (off > worst) { worst = off; at = i; }
        }
      }
      if (worst > tolerance) { keep[at] = true; spans.push([a, at], [at, b]); }
    }
    return samples.filter((_, i) => keep[i]);
  }

  function recordedSequence(samples) {
    const moved = servoList().filter((servo) =>
      samples.some((x) => x.angles[servo.channel] !== samples[0].angles[servo.channel]));
    if (!moved.length) return null;
    const points = thin(samples.map((x) => ({ t: x.t, angles: moved.map((s) => x.angles[s.channel]) })), RECORD_TOLERANCE);
    const anglesOf = (point) => Object.fromEntries(moved.map((s, i) => [s.key, toUnit(s, point.angles[i])]));
    // Straight lines between the points, whatever curve the file takes by default.
    const steps = [{ angles: anglesOf(points[0]), in_ms: 1000, easing: "linear" }];
    for (let i = 1; i < points.length; ++i) {
      steps.push({ angles: anglesOf(points[i]), in_ms: Math.round(points[i].t) - Math.round(points[i - 1].t), easing: "linear" });
    }
    return { steps, samples: samples.length };
  }

  async function toggleRecord() {
    const button = $("#record");
    if (!recording) {
      if (typeof cards === "undefined" || !cards.length || !doc) { say("The servos are not read yet."); return; }
      recording = { began: performance.now(), samples: [], timer: null };
      sample();
      recording.timer = setInterval(sample, periodMs);
      button.textContent = "Stop recording";
      button.setAttribute("aria-pressed", "true");
      $("#record-status").textContent = "Recording…";
      return;
    }
    clearInterval(recording.timer);
    sample();
    const samples = recording.samples;
    recording = null;
    button.textContent = "Record";
    button.setAttribute("aria-pressed", "false");
    window.kinovexRecorded = samples; // what the page took, for tests and the curious
    const made = recordedSequence(samples);
    if (!made) { $("#record-status").textContent = "Nothing moved: no sequence made."; return; }
    let n = 1;
    while ("recording " + n in sequences()) ++n;
    const name = "recording " + n;
    const changed = copy();
    changed.sequences = Object.assign(changed.sequences || {}, { [name]: { steps: made.steps } });
    if (await save(changed, "The recorded sequence")) {
      $("#record-status").textContent = "Made \u201c" + name + "\u201d: " + made.steps.length + " steps from " + made.samples + " samples.";
    }
  }

  $("#capture-form").addEventListener("submit", capture);
  $("#sequence-form").addEventListener("submit", addSequence);
  $("#upload").addEventListener("change", upload);
  $("#stop").addEventListener("click", stop);
  $("#undo").addEventListener("click", () => historyStep(false));
  $("#redo").addEventListener("click", () => historyStep(true));
  $("#apply").addEventListener("click", apply);
  $("#limits-from-cards").addEventListener("click", limitsFromCards);
  $("#record").addEventListener("click", toggleRecord);
  $("#file-speed").addEventListener("change", () => {
    const changed = copy();
    changed.speed = number($("#file-speed"), 0, 254, fileSpeed());
    save(changed, "The speed");
  });
  $("#file-home").addEventListener("change", () => {
    const changed = copy();
    if ($("#file-home").value) changed.home = $("#file-home").value; else delete changed.home;
    save(changed, "The home pose");
  });
  $("#record-tolerance").textContent = RECORD_TOLERANCE;
  load();
  poll();
})();
