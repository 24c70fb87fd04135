"""Continuous acquisition straight into numpy arrays, on the driver's own operations.

The board's sequencer runs a ring of entries by itself: each entry transmits one firing,
receives into its own area of DDR4 and replays a transfer program that copies the receive into
locked host memory, and the interrupt thread counts the transfer. A frame is one receive of each
of the `firings` firings, in a DmaBuffer of its own; the host reads it as a numpy view and hands
it back, which frees the entries for the board again.
"""

import numpy as np

from . import _ostrel

CHANNELS = 32  # int16 receive channels in a row
ROW_BYTES = CHANNELS * 2


def program_plane_waves(module, firings=1, *, frequency=5e6, half_periods=2, rx_origin=48,
                        rx_map_id=0, mapping=None):
    """Programs `firings` identical firings: every element at once (a plane wave straight down)
    at `frequency` hertz, received on the 32 elements from `rx_origin`, through RX map
    `rx_map_id` (`mapping`, by default output channel r from aperture element r)."""
    module.set_number_of_firings(firings)
    for firing in range(firings):
        for element in range(128):
            module.set_tx_delay(element, 0.0, firing)
        module.set_tx_freqency(frequency, firing)
        module.set_tx_half_periods(half_periods, firing)
        module.set_tx_invert(0, firing)
        module.set_tx_aperture(0, 128, firing)
        module.set_rx_aperture(rx_origin, CHANNELS, firing)
    module.set_rx_channel_mapping(list(range(CHANNELS)) if mapping is None else mapping,
                                  rx_map_id)


class Acquisition:
    """A running acquisition of frames shaped (firings, samples, 32) int16.

    Use it as a context manager: leaving the block (also by an exception or Ctrl-C) stops the
    triggers, waits for the last transfer, drops the callbacks and releases every buffer, so
    the board is stopped and no buffer is left locked.

        with Acquisition(module, samples=1024, firings=5) as frames:
            for frame in frames.take(10):
                image = process(frame)

    A frame is a view of its locked host buffer, valid until the next frame is asked for: then
    it is handed back and the board may overwrite it (copy it to keep it). After stop() the
    views turn read-only and keep the last data.

    One receive must fill whole 4096-byte pages (`samples` a multiple of 64), because the DMA
    engine writes whole pages. `trigger_period` counts ticks of
    the sequencer's time base (microseconds on the board) between entries.
    """

    def __init__(self, module, *, samples=1024, firings=1, depth=2, trigger_period=200,
                 rx_map_id=0, start=0, decimation=1, wait_on_overflow=True):
        receive_bytes = samples * ROW_BYTES
        if samples <= 0 or receive_bytes % _ostrel.PAGE_SIZE:
            raise ValueError(f"samples must be a positive multiple of "
                             f"{_ostrel.PAGE_SIZE // ROW_BYTES}, got {samples}")
        if firings <= 0 or depth <= 0:
            raise ValueError("firings and depth must be positive")
        self.module = module
        self.samples, self.firings, self.depth = samples, firings, depth
        self.trigger_period, self.rx_map_id = trigger_period, rx_map_id
        self.start_sample, self.decimation = start, decimation
        self.wait_on_overflow = wait_on_overflow
        self.receive_bytes = receive_bytes
        self.buffers = []
        self.frames = 0  # frames returned so far
        self._base = 0  # transfers counted before this acquisition (one per entry)
        self._held = False  # a frame is out with the host
        self.running = False

    @property
    def entries(self):
        return self.firings * self.depth

    def start(self):
        """Locks the buffers, fills the ring and starts the triggers."""
        if self.running:
            return self
        m = self.module
        try:
            self.buffers = [_ostrel.DmaBuffer(self.firings * self.receive_bytes)
                            for _ in range(self.depth)]
            for buffer in self.buffers:
                m.lock_dma_buffer(buffer)
            self.running = True
            self._schedule()
            self._base = m.events().transfers
            m.enable_sequencer(1)
            if self.wait_on_overflow:
                m.enable_wait_on_receive_overflow()
                m.enable_wait_on_transfer_overflow()
            m.trigger_start()
        except BaseException:
            self.stop()
            raise
        return self

    def _schedule(self):
        m = self.module
        m.reset_callbacks()
        m.clear_scheduled_receive()
        m.set_n_triggers(self.entries)
        for entry in range(self.entries):
            frame, firing = divmod(entry, self.firings)
            ddr4 = entry * self.receive_bytes
            m.prepare_transfer_rx_buffer_to_host(entry, self.buffers[frame], self.receive_bytes,
                                                 ddr4, firing * self.receive_bytes)
            m.set_trigger(self.trigger_period, False, entry, False)
            m.schedule_receive(entry, ddr4, self.samples, self.start_sample, self.decimation,
                               self.rx_map_id)
            m.schedule_transfer_rx_buffer_to_host(entry, entry)
        m.register_receive_overflow_callback()
        m.register_transfer_overflow_callback()
        m.mark_entries_as_ready_for_receive(0, self.entries - 1)
        m.mark_entries_as_ready_for_transfer(0, self.entries - 1)

    def _hand_back(self):
        if not self._held:
            return
        for _ in range(self.firings):
            self.module.sync_receive()
            self.module.sync_transfer()
        self._held = False

    def next_frame(self, timeout=None):
        """Hands the previous frame back and returns the next one, a view (firings, samples,
        32) of its buffer; None when `timeout` seconds pass first. Ctrl-C raises
        KeyboardInterrupt while it waits."""
        if not self.running:
            raise RuntimeError("the acquisition is not running")
        self._hand_back()
        wanted = self._base + (self.frames + 1) * self.firings
        if not self.module.wait_for(transfers=wanted, timeout=timeout):
            return None
        buffer = self.buffers[self.frames % self.depth]
        self.frames += 1
        self._held = True
        return buffer.view(self.firings, self.samples)

    def take(self, count, timeout=10.0):
        """Yields `count` frames; raises TimeoutError when one takes longer than `timeout`."""
        for _ in range(count):
            frame = self.next_frame(timeout)
            if frame is None:
                raise TimeoutError(f"no frame within {timeout} s (frame {self.frames})")
            yield frame

    def __iter__(self):
        while self.running:
            yield self.next_frame()

    def stop(self):
        """Stops the board and releases every buffer. Safe to call more than once."""
        m = self.module
        failure = None
        if self.running and not m.closed:  # a closed module has stopped its board already
            for step in (m.trigger_stop, m.wait_for_pending_transfers, m.reset_callbacks):
                try:
                    step()
                except Exception as error:  # noqa: BLE001 - every buffer is released first
                    failure = failure or error
        self.running = False
        self._held = False
        for buffer in self.buffers:
            if buffer.locked:
                try:
                    m.release_dma_buffer(buffer)
                except ValueError:
                    pass  # not locked on this module (the module was closed)
                except Exception as error:  # noqa: BLE001
                    failure = failure or error
        if failure is not None:
            raise failure

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


def expected_pattern(firings, samples, mapping=None, *, start=0, decimation=1,
                     test_patterns=False):
    """What the simulated board delivers with no medium attached, as an int16 array (firings,
    samples, 32): front-end input channel c at sample index s of firing f is
    ((f * 131 + c * 17 + s) mod 16384) - 8192, or (s + c) mod 16384 with the test patterns on;
    output channel r carries input mapping[r], and zeros when mapping[r] is 32 or more."""
    mapping = np.arange(CHANNELS) if mapping is None else np.asarray(mapping)
    f = np.arange(firings)[:, None, None]
    s = (start + np.arange(samples) * max(decimation, 1))[None, :, None]
    c = mapping[None, None, :].astype(np.int64)
    if test_patterns:
        values = (s + c) % 16384
    else:
        values = (f * 131 + c * 17 + s) % 16384 - 8192
    values = np.broadcast_to(values, (firings, samples, CHANNELS)).astype(np.int16)
    return np.where(mapping[None, None, :] < CHANNELS, values, 0).astype(np.int16)
