// The page side of a zarnik program built for the browser (host/web.cpp is
// the program's side). It starts the program (createProgram, from
// NAME.js), shows its screen on the canvas, queues keys, mouse and serial
// bytes for the machine to take, and keeps window.zarnik, the testing
// contract described in docs/design.md.
(function () {
    'use strict';

    const program = document.body.dataset.program;
    const params = new URLSearchParams(location.search);
    const canvas = document.getElementById('screen');
    const statusLine = document.getElementById('status');
    const messages = document.getElementById('messages');
    const pictureInput = document.getElementById('pictures');
    const serialButton = document.getElementById('serial');
    const lineLabel = document.getElementById('line');
    const againButton = document.getElementById('again');
    const recordButton = document.getElementById('record');
    const saveInputButton = document.getElementById('save-input');
    const context = canvas.getContext('2d', { alpha: false });

    const kMaxPicture = 1 << 20;  // bytes; a BMP of 320x200 is 65 KB
    const kDefaultArguments = { miniterm: ['1'] };
    // Programs that talk on COM1: their pages offer a Web Serial port.
    const kSerialPrograms = ['miniterm'];
    const offersSerial = kSerialPrograms.includes(program) && 'serial' in navigator;

    // ---- the screen ----

    let scale = 1;

    // The canvas takes the room the page's layout leaves it (main's box,
    // watched as it changes: the window, the controls, the messages), at
    // 4:3 and the largest whole scale that fits; where not even 320x240
    // fits, at the largest 4:3 size that does.
    const room = canvas.parentElement;

    function fitCanvas() {
        const fit = Math.min(room.clientWidth / 320, room.clientHeight / 240);
        const width = fit >= 1 ? 320 * Math.floor(fit) : 4 * Math.floor(80 * fit);
        scale = Math.max(width, 4) / 320;
        canvas.style.width = width + 'px';
        canvas.style.height = width * 3 / 4 + 'px';
        if (current) current.redraw();
    }

    function glyphFont(cellHeight) {
        return Math.max(6, Math.floor(cellHeight * 0.85)) + 'px "DejaVu Sans Mono", "Courier New", monospace';
    }

    // ---- one run of the program ----

    let current = null;
    let wasmBinary = null;
    const pictures = {};  // 1..4: the bytes of N.bmp
    let pictureNotes = [];  // what the page did with the last pictures given

    function say(text) {
        messages.textContent += text + '\n';
    }

    function setStatus(text) {
        statusLine.textContent = text;
    }

    class Run {
        constructor(scriptText) {
            this.script = scriptText;
            this.stopAsked = false;
            this.heap = null;
            this.memory = 0;
            this.glyphs = [];
            this.keyIndex = {};
            this.scripted = false;
            this.mode = 3;
            this.retraceNumber = 0;
            this.inputs = [];
            this.shownCells = null;
            this.lastText = null;
            this.lastGraphics = null;
            this.line = null;
            this.soundChunks = [];
            this.inputText = '';
            this.ended = false;
            let ready, ended;
            this.readyPromise = new Promise((resolve) => { ready = resolve; });
            this.endedPromise = new Promise((resolve) => { ended = resolve; });
            this.resolveReady = ready;
            this.resolveEnded = ended;
        }

        // -- called by the program (host/web.cpp) --

        start(memory, dac, glyphs, keyCodes, scripted) {
            this.heap = this.module.HEAPU8;
            this.memory = memory;
            this.dacAddress = dac;
            const codes = this.module.HEAPU16;
            for (let i = 0; i < 256; i++) this.glyphs.push(String.fromCharCode(codes[(glyphs >> 1) + i]));
            // The codes of the machine's keys (host/web.cpp): an event of
            // one of them is the machine's, sent as the code's index.
            keyCodes.split('\n').forEach((code, index) => {
                if (code) this.keyIndex[code] = index;
            });
            this.scripted = scripted;
            saveInputButton.disabled = scripted;  // its input is its script
            setStatus(scripted ? 'running a script' : 'running');
            this.resolveReady();
        }
        hasLine() {
            return this.lineWanted;
        }
        modeSet(mode) {
            this.mode = mode;
            this.shownCells = null;
            this.lastText = null;
            this.lastGraphics = null;
            this.setCanvasForMode();
        }
        retrace(number) {
            this.retraceNumber = number;
        }
        presentGraphics(rgba) {
            this.lastGraphics = rgba;
            if (canvas.width !== 320 || canvas.height !== 200) this.setCanvasForMode();
            const pixels = new Uint8ClampedArray(this.heap.buffer, rgba, 320 * 200 * 4);
            context.putImageData(new ImageData(pixels, 320, 200), 0, 0);
            zarnik.framesShown++;
        }
        presentText(cells, dac) {
            this.lastText = [cells, dac];
            this.drawText(cells, dac);
            zarnik.framesShown++;
        }
        capture(frame, mode, pixels, size, dac) {
            zarnik.captures[frame] = {
                mode: mode,
                pixels: this.heap.slice(pixels, pixels + size),
                dac: this.heap.slice(dac, dac + 768),
            };
        }
        // The speaker's samples (48 kHz mono 16-bit) since the last call:
        // kept in a scripted run for zarnik.sound(), played in a live one.
        sound(samples, count) {
            const chunk = new Int16Array(this.heap.buffer, samples, count).slice();
            if (this.scripted) {
                this.soundChunks.push(chunk);
            } else {
                speaker.play(chunk);
            }
        }
        soundSamples() {
            if (!this.scripted) return null;
            const all = new Int16Array(this.soundChunks.reduce((size, chunk) => size + chunk.length, 0));
            let at = 0;
            for (const chunk of this.soundChunks) {
                all.set(chunk, at);
                at += chunk.length;
            }
            return all;
        }
        // The live input recorded since the last call (host/web.cpp), whole lines.
        inputScript(text) {
            this.inputText += text;
        }
        bell() {
            const audio = speaker.ready();
            if (!audio) return;
            const tone = audio.createOscillator();
            tone.frequency.value = 800;
            speaker.output(tone);
            tone.start();
            tone.stop(audio.currentTime + 0.1);
        }
        nextInput(event) {
            const next = this.inputs.shift();
            if (!next) return false;
            const values = this.module.HEAPF64;
            for (let i = 0; i < 4; i++) values[(event >> 3) + i] = next[i];
            return true;
        }
        lineState() {
            return this.line && this.line.up ? 1 : 0;
        }
        linePeek() {
            return this.line ? this.line.peek() : -1;
        }
        lineTake() {
            if (this.line) this.line.take();
        }
        lineSend(value) {
            if (this.line) this.line.send(value);
        }
        lineFormat(divisor, lcr) {
            if (this.line) this.line.format(divisor, lcr);
        }

        // -- the page's side --

        setCanvasForMode() {
            if (this.mode === 0x13) {
                canvas.width = 320;
                canvas.height = 200;
                canvas.classList.remove('text');
            } else {
                const ratio = window.devicePixelRatio || 1;
                canvas.width = Math.round(320 * scale * ratio);
                canvas.height = Math.round(240 * scale * ratio);
                canvas.classList.add('text');
                this.shownCells = null;
            }
        }

        redraw() {
            this.setCanvasForMode();
            if (this.mode === 0x13 && this.lastGraphics !== null) this.presentGraphics(this.lastGraphics);
            if (this.mode !== 0x13 && this.lastText !== null) this.drawText(this.lastText[0], this.lastText[1]);
        }

        // Text mode: 80x25 cells, each its glyph in the foreground colour on
        // the background colour (attribute bits 0-3 and 4-6, through the DAC);
        // with bit 7 the glyph blinks, shown for 16 retraces of every 32.
        // Only cells that changed since the last picture are drawn again.
        drawText(cells, dac) {
            if (canvas.width === 320 && canvas.height === 200) this.setCanvasForMode();
            const heap = this.heap;
            const width = canvas.width / 80, height = canvas.height / 25;
            const colour = (index) => {
                const v = (c) => ((heap[dac + index * 3 + c] << 2) | (heap[dac + index * 3 + c] >> 4));
                return 'rgb(' + v(0) + ',' + v(1) + ',' + v(2) + ')';
            };
            const palette = [];
            for (let i = 0; i < 16; i++) palette.push(colour(i));
            const blinkOn = ((this.retraceNumber >> 4) & 1) === 0;
            const shown = this.shownCells;
            const samePalette = shown && this.shownPalette === palette.join();
            context.font = glyphFont(height);
            context.textBaseline = 'middle';
            context.textAlign = 'center';
            for (let cell = 0; cell < 2000; cell++) {
                const ch = heap[cells + cell * 2], attr = heap[cells + cell * 2 + 1];
                const blinks = (attr & 0x80) !== 0;
                if (samePalette && shown[cell * 2] === ch && shown[cell * 2 + 1] === attr &&
                    !(blinks && blinkOn !== this.shownBlinkOn)) continue;
                const column = cell % 80, row = Math.floor(cell / 80);
                const left = Math.round(column * width), top = Math.round(row * height);
                context.fillStyle = palette[(attr >> 4) & 7];
                context.fillRect(left, top, Math.round((column + 1) * width) - left, Math.round((row + 1) * height) - top);
                if (ch !== 0 && ch !== 32 && ch !== 255 && (!blinks || blinkOn)) {
                    context.fillStyle = palette[attr & 15];
                    context.fillText(this.glyphs[ch], (column + 0.5) * width, (row + 0.5) * height);
                }
            }
            this.shownCells = heap.slice(cells, cells + 4000);
            this.shownPalette = palette.join();
            this.shownBlinkOn = blinkOn;
        }

        // The input script of the live input so far: the page has every
        // event up to the last retrace; a run that goes on says so at the end.
        inputScriptSoFar() {
            if (this.scripted || !this.inputText) return null;
            if (this.ended) return this.inputText;
            return this.inputText + '# saved before retrace ' + (this.retraceNumber + 1) + ', the run going on\n';
        }

        frame() {
            const heap = this.heap;
            if (!heap) return null;
            const graphics = this.mode === 0x13;
            const start = this.memory + (graphics ? 0xA0000 : 0xB8000);
            return {
                mode: this.mode,
                retrace: this.retraceNumber,
                pixels: heap.slice(start, start + (graphics ? 64000 : 4000)),
                dac: heap.slice(this.dacAddress, this.dacAddress + 768),
            };
        }

        // One browser event for the machine (host/web.cpp's InputKind).
        send(kind, a, b, c) {
            if (!this.ended && !this.scripted && this.heap) this.inputs.push([kind, a || 0, b || 0, c || 0]);
        }

        finish(status, text) {
            if (this.ended) return;
            this.ended = true;
            // A WebSocket is the run's own; a serial port stays with the page.
            if (this.line instanceof SocketLine) this.line.close();
            zarnik.status = status;
            setStatus(text);
            againButton.disabled = false;
            this.resolveEnded(status);
            if (this.onEnd) this.onEnd();
        }
    }

    // ---- COM1: a WebSocket line, or a Web Serial port ----

    // What came from the peer waits for the program's UART in the pieces it
    // came in. A WebSocket cannot be paused, so a peer far faster than the
    // program's line rate meets a bound: past kMostWaiting bytes the rest
    // is dropped, as a UART overruns, and the line's label says how much.
    const kMostWaiting = 4 << 20;

    class Line {
        constructor() {
            this.up = false;
            this.pieces = [];
            this.first = 0;  // the piece being taken, and the byte in it
            this.at = 0;
            this.waiting = 0;
            this.dropped = 0;
            this.outgoing = [];
            this.divisor = 12;
            this.lcr = 3;
        }
        peek() {
            return this.waiting ? this.pieces[this.first][this.at] : -1;
        }
        take() {
            if (!this.waiting) return;
            this.waiting--;
            if (++this.at < this.pieces[this.first].length) return;
            this.at = 0;
            if (++this.first === this.pieces.length || this.first >= 1024) {
                this.pieces = this.pieces.slice(this.first);
                this.first = 0;
            }
        }
        receive(bytes) {
            const room = kMostWaiting - this.waiting;
            if (bytes.length > room) {
                this.dropped += bytes.length - room;
                lineLabel.textContent = 'COM1: ' + this.dropped + ' bytes dropped (the program takes them slower than they come)';
                bytes = bytes.subarray(0, room);
            }
            if (!bytes.length) return;
            this.pieces.push(bytes);
            this.waiting += bytes.length;
        }
        send(value) {
            if (!this.up) return;  // nobody on the line: the byte goes nowhere
            this.outgoing.push(value);
            if (this.outgoing.length === 1) setTimeout(() => this.flush(), 0);
        }
        format(divisor, lcr) {
            this.divisor = divisor;
            this.lcr = lcr;
        }
    }

    class SocketLine extends Line {
        constructor(url) {
            super();
            this.url = url;
            this.closed = false;
            this.connect();
        }
        connect() {
            if (this.closed) return;
            let socket;
            try {
                socket = new WebSocket(this.url);
            } catch (e) {
                lineLabel.textContent = 'COM1: ' + e.message;
                return;
            }
            socket.binaryType = 'arraybuffer';
            socket.onopen = () => {
                this.up = true;
                lineLabel.textContent = 'COM1: connected to ' + this.url;
            };
            socket.onmessage = (event) => {
                if (event.data instanceof ArrayBuffer) {
                    this.receive(new Uint8Array(event.data));
                } else {
                    this.receive(new TextEncoder().encode(event.data));
                }
            };
            socket.onclose = () => {
                this.up = false;
                this.socket = null;
                if (this.closed) return;
                lineLabel.textContent = 'COM1: waiting for ' + this.url;
                setTimeout(() => this.connect(), 500);  // a peer may come (back) at any time
            };
            this.socket = socket;
            lineLabel.textContent = 'COM1: connecting to ' + this.url;
        }
        flush() {
            if (this.socket && this.up && this.outgoing.length) this.socket.send(new Uint8Array(this.outgoing));
            this.outgoing = [];
        }
        close() {
            this.flush();
            this.closed = true;
            if (this.socket) this.socket.close();
        }
    }

    class SerialPortLine extends Line {
        constructor(port) {
            super();
            this.port = port;
            this.closed = false;
        }
        // Speed and format follow the program's divisor and line control.
        options() {
            return {
                baudRate: Math.max(1, Math.round(115200 / (this.divisor || 1))),
                dataBits: (this.lcr & 3) + 5 < 7 ? 7 : (this.lcr & 3) + 5,
                stopBits: this.lcr & 4 ? 2 : 1,
                parity: !(this.lcr & 8) ? 'none' : this.lcr & 16 ? 'even' : 'odd',
            };
        }
        async open() {
            await this.port.open(this.options());
            this.opened = JSON.stringify(this.options());
            this.up = true;
            lineLabel.textContent = 'COM1: serial port attached';
            this.reading = this.readLoop();
        }
        async readLoop() {
            while (this.port.readable && !this.closed) {
                this.reader = this.port.readable.getReader();
                try {
                    for (;;) {
                        const { value, done } = await this.reader.read();
                        if (done) break;
                        this.receive(value);
                    }
                } catch (e) {
                    break;
                } finally {
                    this.reader.releaseLock();
                }
            }
        }
        async reopen() {
            this.up = false;
            this.closed = true;
            if (this.reader) await this.reader.cancel().catch(() => {});
            await this.reading;
            await this.port.close().catch(() => {});
            this.closed = false;
            await this.open();
        }
        format(divisor, lcr) {
            super.format(divisor, lcr);
            if (this.up && JSON.stringify(this.options()) !== this.opened) this.reopen();
        }
        async flush() {
            const bytes = new Uint8Array(this.outgoing);
            this.outgoing = [];
            if (!this.up || !this.port.writable) return;
            const writer = this.port.writable.getWriter();
            try {
                await writer.write(bytes);
            } finally {
                writer.releaseLock();
            }
        }
        close() {
            this.closed = true;
            this.up = false;
            if (this.reader) this.reader.cancel().catch(() => {});
        }
    }

    // ---- keys and mouse ----

    // The browser's events go to the machine as they are (host/web.cpp
    // turns them into scan codes and mickeys, and lets go what is held).
    const kKeyDown = 1, kKeyUp = 2, kMouseMove = 3, kButtonDown = 4, kButtonUp = 5, kTyped = 8;
    const kReleaseAll = 6, kReleaseButtons = 7;
    let lockRefused = !('requestPointerLock' in canvas);

    function locked() {
        return document.pointerLockElement === canvas;
    }

    function keyEvent(event, press) {
        const target = event.target;
        if (target && /^(INPUT|TEXTAREA|SELECT|BUTTON|A)$/.test(target.tagName)) return;
        if (!current) return;
        // The character the page's layout gives the key, when it is one:
        // the machine stores a Russian letter as the BIOS of a Russian PC does.
        const typed = [...event.key].length === 1 && !event.ctrlKey && !event.altKey ? event.key.codePointAt(0) : 0;
        const index = current.keyIndex[event.code];
        if (index === undefined) {
            if (press && typed >= 0x80) {
                event.preventDefault();
                current.send(kTyped, typed);
            }
            return;
        }
        event.preventDefault();
        current.send(press ? kKeyDown : kKeyUp, index, press ? typed : 0);
    }

    // The page can no longer see the releases of what is held.
    function releaseEverything() {
        if (current) current.send(kReleaseAll);
    }

    function moved(event) {
        if (!current || (!locked() && event.target !== canvas)) return;
        current.send(kMouseMove, event.movementX, event.movementY, scale);
    }

    function pressed(event, press) {
        if (!current) return;
        const over = event.target === canvas || locked();
        if (press && !over) return;
        if (press && !locked() && !lockRefused) {
            canvas.focus();
            canvas.requestPointerLock();  // this click only takes the mouse
            event.preventDefault();
            return;
        }
        if (event.button > 2) return;
        // A release anywhere: the button may have been pressed over the canvas.
        if (over) event.preventDefault();
        current.send(press ? kButtonDown : kButtonUp, event.button);
    }

    window.addEventListener('keydown', (event) => keyEvent(event, true));
    window.addEventListener('keyup', (event) => keyEvent(event, false));
    window.addEventListener('blur', releaseEverything);
    document.addEventListener('mousemove', moved);
    document.addEventListener('mousedown', (event) => pressed(event, true));
    document.addEventListener('mouseup', (event) => pressed(event, false));
    canvas.addEventListener('contextmenu', (event) => event.preventDefault());
    document.addEventListener('pointerlockchange', () => {
        if (!locked() && current) current.send(kReleaseButtons);
        canvas.title = locked() ? 'Esc lets the mouse go' : 'click to give the program the mouse';
    });
    document.addEventListener('pointerlockerror', () => {
        lockRefused = true;  // the mouse works over the canvas without the lock
    });
    new ResizeObserver(fitCanvas).observe(room);

    // ---- pictures of the user's own ----

    // Files named 1.bmp..4.bmp replace that picture; others take the
    // pictures left in order from 1.bmp. The program starts again with them.
    async function usePictures(files) {
        pictureNotes = [];
        const note = (text) => {
            pictureNotes.push(text);
            say(text);
        };
        const named = [], others = [];
        for (const file of files) (/^[1-4]\.bmp$/i.test(file.name) ? named : others).push(file);
        const chosen = {};
        for (const file of named) chosen[file.name[0]] = file;
        let slot = 1;
        for (const file of others) {
            while (slot <= 4 && chosen[slot]) slot++;
            if (slot > 4) {
                note('zarnik: ' + file.name + ' not used: only the four pictures 1.bmp to 4.bmp can be replaced');
                continue;
            }
            chosen[slot] = file;
        }
        let any = false;
        for (const slot of Object.keys(chosen)) {
            const file = chosen[slot];
            if (file.size > kMaxPicture) {
                note('zarnik: ' + file.name + ' not used: larger than 1 MB');
                continue;
            }
            pictures[slot] = new Uint8Array(await file.arrayBuffer());
            note(file.name.toLowerCase() === slot + '.bmp' ? 'zarnik: ' + file.name + ' is your own now'
                                                           : 'zarnik: ' + file.name + ' is ' + slot + '.bmp now');
            any = true;
        }
        if (any) restart();
    }

    document.addEventListener('dragover', (event) => event.preventDefault());
    document.addEventListener('drop', (event) => {
        event.preventDefault();
        if (event.dataTransfer && event.dataTransfer.files.length) usePictures(Array.from(event.dataTransfer.files));
    });
    if (pictureInput) {
        pictureInput.addEventListener('change', () => {
            if (pictureInput.files.length) usePictures(Array.from(pictureInput.files));
            pictureInput.value = '';
        });
    }

    // ---- the speaker, through Web Audio ----

    // The browser lets a page make sound only after the person acted on it:
    // sound is allowed from the first key or click on, and the context is
    // made at the first sound after that (a page that makes none never
    // starts one). Each chunk the machine renders is played right after the
    // one before; the first after a rest (or after the page fell behind)
    // kLead from now. Silence is not sent while nothing plays, and silence
    // past the lead is dropped.
    const speaker = {
        kRate: 48000,
        kLead: 0.03,
        allowed: false,
        context: null,
        recording: null,  // a MediaStreamAudioDestinationNode while the page records
        cursor: 0,
        allow() {
            this.allowed = true;
            if (this.context && this.context.state === 'suspended') this.context.resume();
        },
        make() {
            if (!this.context && this.allowed) {
                try {
                    this.context = new AudioContext({ sampleRate: this.kRate, latencyHint: 'interactive' });
                } catch (e) {
                    this.allowed = false;  // no sound here
                }
            }
            return this.context;
        },
        ready() {
            return this.make() && this.context.state === 'running' ? this.context : null;
        },
        // A sound to the loudspeakers, and to the recording while there is one.
        output(node) {
            node.connect(this.context.destination);
            if (this.recording) node.connect(this.recording);
        },
        // The sound as a stream for the page's recording (null where there is
        // no Web Audio); what plays from now on goes to it too.
        tap() {
            if (!this.make()) return null;
            if (!this.recording) this.recording = this.context.createMediaStreamDestination();
            return this.recording.stream;
        },
        play(chunk) {
            const silent = chunk.every((value) => value === 0);
            if (silent && !this.context) return;
            const audio = this.ready();
            if (!audio) return;
            const now = audio.currentTime;
            if (this.cursor < now + 0.002) {
                if (silent) return;
                this.cursor = now + this.kLead;
            } else if (silent && this.cursor > now + this.kLead) {
                return;
            }
            const buffer = audio.createBuffer(1, chunk.length, this.kRate);
            const data = buffer.getChannelData(0);
            for (let i = 0; i < chunk.length; i++) data[i] = chunk[i] / 32768;
            const source = audio.createBufferSource();
            source.buffer = buffer;
            this.output(source);
            source.start(this.cursor);
            this.cursor += chunk.length / this.kRate;
        },
    };
    window.addEventListener('keydown', () => speaker.allow(), { capture: true });
    window.addEventListener('pointerdown', () => speaker.allow(), { capture: true });

    // ---- the page's recording and the input script, as downloads ----

    function download(blob, name) {
        const link = document.createElement('a');
        link.href = URL.createObjectURL(blob);
        link.download = name;
        document.body.appendChild(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    }

    // Six digits of a retrace number, as the Linux build names its files.
    function numbered(prefix, number, extension) {
        return prefix + '-' + String(number).padStart(6, '0') + '.' + extension;
    }

    // Record: the canvas and the speaker as a WebM video through the
    // browser's MediaRecorder, named by the retrace it starts after as the
    // window's recordings are; the runs that come while it records are in it.
    const webm = typeof MediaRecorder === 'function' && canvas.captureStream &&
        ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm'].find(
            (type) => MediaRecorder.isTypeSupported(type));
    let recorder = null;

    function startRecording() {
        speaker.allow();
        const sound = speaker.tap();
        const tracks = canvas.captureStream().getTracks().concat(sound ? sound.getTracks() : []);
        const name = numbered('recording', current ? current.retraceNumber : 0, 'webm');
        const chunks = [];
        recorder = new MediaRecorder(new MediaStream(tracks), { mimeType: webm });
        recorder.ondataavailable = (event) => chunks.push(event.data);
        recorder.onstop = () => {
            tracks[0].stop();
            download(new Blob(chunks, { type: 'video/webm' }), name);
        };
        recorder.start(1000);
        recordButton.textContent = 'Recording: stop';
    }

    function stopRecording() {
        recorder.stop();
        recorder = null;
        recordButton.textContent = 'Record';
    }

    if (!webm) {
        recordButton.disabled = true;
        recordButton.title = 'this browser has no MediaRecorder for WebM video';
    }
    recordButton.addEventListener('click', () => {
        try {
            if (recorder) stopRecording();
            else startRecording();
        } catch (e) {
            say('zarnik: cannot record: ' + e.message);
        }
        recordButton.classList.toggle('recording', !!recorder);
        canvas.focus();  // the keys go to the program again
    });
    saveInputButton.addEventListener('click', () => {
        const text = zarnik.inputScript();
        if (text !== null) {
            download(new Blob([text], { type: 'text/plain' }),
                     numbered(program, current.retraceNumber + (current.ended ? 0 : 1), 'script'));
        }
        canvas.focus();
    });

    // ---- starting and ending ----

    const zarnik = {
        ready: null,
        ended: null,
        status: null,
        captures: {},
        framesShown: 0,
        frame() {
            return current ? current.frame() : null;
        },
        sound() {
            return current ? current.soundSamples() : null;
        },
        inputScript() {
            return current ? current.inputScriptSoFar() : null;
        },
    };
    window.zarnik = zarnik;

    let serialPort = null;

    async function begin() {
        // A new run's messages start with what the page did with the pictures.
        messages.textContent = pictureNotes.map((text) => text + '\n').join('');
        let scriptText = null;
        const scriptUrl = params.get('script');
        const run = new Run(null);
        current = run;
        againButton.disabled = true;
        zarnik.ready = run.readyPromise;
        zarnik.ended = run.endedPromise;
        zarnik.status = null;
        zarnik.captures = {};
        if (scriptUrl) {
            try {
                const response = await fetch(scriptUrl);
                if (!response.ok) throw new Error('HTTP ' + response.status);
                scriptText = await response.text();
            } catch (e) {
                say('zarnik: cannot read the input script ' + scriptUrl + ': ' + e.message);
                run.finish(2, 'not started: the input script cannot be read');
                return;
            }
        }
        run.script = scriptText;
        const com1 = params.get('com1');
        // A scripted run has COM1 only when ?com1= gives it one, as a headless
        // run has ZARNIK_COM1: a line puts the machine on live time.
        run.lineWanted = !!com1 || (!scriptUrl && offersSerial);
        if (com1) run.line = new SocketLine(com1);
        else if (serialPort) run.line = serialPort;
        const module = {
            wasmBinary: wasmBinary,
            arguments: params.has('args') ? params.get('args').split(' ').filter(Boolean) : kDefaultArguments[program] || [],
            zarnikHost: run,
            print: (text) => say(text),
            printErr: (text) => say(text),
            preRun: [
                () => {
                    for (let slot = 1; slot <= 4; slot++) {
                        if (pictures[slot]) module.FS.writeFile('/' + slot + '.bmp', pictures[slot]);
                    }
                },
            ],
            onExit: (status) => run.finish(status, program + ' ended with status ' + status),
            onAbort: (what) => {
                say('zarnik: the program stopped: ' + what);
                run.finish(-1, program + ' stopped by an error');
            },
        };
        run.module = module;
        setStatus('starting');
        try {
            await createProgram(module);
        } catch (e) {
            if (!run.ended) {
                say('zarnik: ' + (e && e.message ? e.message : e));
                run.finish(-1, program + ' stopped by an error');
            }
        }
    }

    function restart() {
        const run = current;
        if (!run || run.ended) {
            begin();
            return;
        }
        run.onEnd = () => begin();
        run.stopAsked = true;
        releaseEverything();
    }

    async function load() {
        fitCanvas();
        try {
            const response = await fetch(program + '.wasm');
            if (!response.ok) throw new Error('HTTP ' + response.status);
            wasmBinary = await response.arrayBuffer();
            // The sample pictures are the pages' shared files: the server
            // lets the browser keep them, so each is downloaded once.
            await Promise.all([1, 2, 3, 4].map(async (slot) => {
                const picture = await fetch('../assets/' + slot + '.bmp');
                if (picture.ok) pictures[slot] = new Uint8Array(await picture.arrayBuffer());
            }));
        } catch (e) {
            setStatus('cannot load ' + program + ': ' + e.message);
            return;
        }
        if (serialButton && offersSerial) {
            serialButton.hidden = false;
            serialButton.addEventListener('click', async () => {
                try {
                    const port = await navigator.serial.requestPort();
                    const line = new SerialPortLine(port);
                    if (current && current.line) current.line.close();
                    if (current) {
                        const held = current.line;
                        line.format(held ? held.divisor : 12, held ? held.lcr : 3);
                    }
                    await line.open();
                    serialPort = line;
                    if (current && !current.ended) current.line = line;
                } catch (e) {
                    lineLabel.textContent = 'COM1: no serial port: ' + e.message;
                }
            });
        }
        // A run that ended starts afresh: the same pictures, the same
        // address (script, line, arguments). The keys go to the canvas again.
        againButton.addEventListener('click', () => {
            if (current && !current.ended) return;
            canvas.focus();
            begin();
        });
        canvas.focus();
        begin();
    }

    load();
})();
