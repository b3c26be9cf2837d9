"""The web console in headless Chromium against uhfd and the virtual reader."""

import os
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from console_harness import (Daemon, PtyReader, browser, by_id, click, fill, open_console,
                             quit_browser, wait_for, wait_text)

TAGS = 20
ACCESS_PASSWORD = "1234ABCD"


def table_epcs(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('#tag-table tbody tr:not(.departed)')]"
        ".map(r => r.dataset.epc)")


def severe_console_entries(driver):
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]


class ConsoleTest(unittest.TestCase):
    """One daemon with 20 tags and two antennas, one browser; every test opens a fresh page
    and works on a tag of its own, so the order of the tests does not matter."""

    @classmethod
    def setUpClass(cls):
        cls.daemon = Daemon([f"sim:tags={TAGS},antennas=2"])
        try:
            cls.driver = browser()
        except Exception:
            cls.daemon.stop()
            raise
        # Half the tags face each antenna: only both antennas see all of them.
        for path, body in (("/antenna", {"setting": 3}), ("/inventory/start", {"multiAntenna": True})):
            status, reply = cls.daemon.api("PUT" if path == "/antenna" else "POST", "/readers/r0" + path, body)
            assert status == 200, (path, status, reply)

        def present():
            _, tags = cls.daemon.api("GET", "/readers/r0/tags")
            return tags if len(tags) == TAGS else None

        cls.epcs = sorted(t["epc"] for t in wait_for(present, 10, "all tags present"))

    @classmethod
    def tearDownClass(cls):
        quit_browser(cls.driver)
        cls.daemon.stop()

    def setUp(self):
        self.driver.get_log("browser")  # drop what earlier tests left
        open_console(self.driver, self.daemon)

    def open_tag(self, epc):
        WebDriverWait(self.driver, 5).until(lambda d: epc in table_epcs(d))
        self.driver.find_element(By.CSS_SELECTOR, f'tr[data-epc="{epc}"] button.epc').click()
        self.assertFalse(by_id(self.driver, "view-tag").get_attribute("hidden"))
        self.assertEqual(by_id(self.driver, "target-epc").get_attribute("value"), epc)

    def write_words(self, bank, pointer, data, password=""):
        Select(by_id(self.driver, "write-bank")).select_by_value(bank)
        fill(self.driver, "write-pointer", str(pointer))
        fill(self.driver, "write-data", data)
        fill(self.driver, "target-password", password)
        click(self.driver, "write-submit")
        return wait_text(self.driver, "write-result", r"wrote|locked|error|fail|denied|refused")

    def test_every_view_loads_without_console_errors(self):
        # The reader view reads info, registers and filters; the trace opens its own stream.
        for tab in ("tab-inventory", "tab-tag", "tab-reader", "tab-trace"):
            click(self.driver, tab)
            self.assertEqual(by_id(self.driver, tab).get_attribute("aria-selected"), "true")
        click(self.driver, "tab-reader")
        wait_text(self.driver, "info-list", r"UID")
        wait_text(self.driver, "register-result", r"Read 512 bytes")
        wait_text(self.driver, "filter-result", r"filter")
        self.assertEqual(severe_console_entries(self.driver), [])
        # Every control has a name a screen reader can say.
        unnamed = self.driver.execute_script('''
            return [...document.querySelectorAll('input, select, button, canvas')].filter(e =>
                !(e.labels && e.labels.length) && !e.getAttribute('aria-label') &&
                !e.getAttribute('aria-labelledby') && !(e.tagName === 'BUTTON' && e.textContent.trim())
            ).map(e => e.outerHTML.slice(0, 80));''')
        self.assertEqual(unnamed, [])

    def restore_inventory(self):
        # Whatever a test left, the next one finds both antennas on and the inventory running.
        self.daemon.api("PUT", "/readers/r0/antenna", {"setting": 3})
        _, reader = self.daemon.api("GET", "/readers/r0")
        if not reader.get("inventory", {}).get("running"):
            self.daemon.api("POST", "/readers/r0/inventory/start", {"multiAntenna": True})

    def test_live_table_follows_departures_and_arrivals(self):
        self.addCleanup(self.restore_inventory)
        WebDriverWait(self.driver, 5).until(lambda d: len(table_epcs(d)) == TAGS)
        click(self.driver, "inventory-stop")
        wait_text(self.driver, "inventory-status", r"Stopped")
        # Departed tags stay in the table, faded, until cleared.
        WebDriverWait(self.driver, 10).until(lambda d: table_epcs(d) == [])
        faded = self.driver.find_elements(By.CSS_SELECTOR, "#tag-table tbody tr.departed")
        self.assertEqual(len(faded), TAGS)
        self.assertEqual({r.find_elements(By.TAG_NAME, "td")[6].text for r in faded}, {"departed"})
        click(self.driver, "clear-departed")
        WebDriverWait(self.driver, 2).until(
            lambda d: not d.find_elements(By.CSS_SELECTOR, "#tag-table tbody tr"))

        # Both antennas: refused while the reader enables none, then enabled in the reader view.
        self.assertEqual(self.daemon.api("PUT", "/readers/r0/antenna", {"setting": 0})[0], 200)
        # The controls show how the inventory was running: all antennas.
        self.assertTrue(by_id(self.driver, "inventory-multi").is_selected())
        fill(self.driver, "inventory-absence", "1000")
        click(self.driver, "inventory-start")
        wait_text(self.driver, "inventory-status", r"enables none")
        click(self.driver, "tab-reader")
        wait_text(self.driver, "radio-result", r"Settings read")
        fill(self.driver, "antenna-setting", "3")  # bit a-1 enables antenna a
        self.driver.find_element(By.CSS_SELECTOR, "#antenna-form button[type=submit]").click()
        wait_text(self.driver, "radio-result", r"Antenna setting is now 3")
        click(self.driver, "tab-inventory")
        click(self.driver, "inventory-start")
        start = time.monotonic()
        WebDriverWait(self.driver, 2, poll_frequency=0.05).until(
            lambda d: len(table_epcs(d)) == TAGS)
        self.assertLess(time.monotonic() - start, 2)
        self.assertEqual(sorted(table_epcs(self.driver)), self.epcs)
        self.assertTrue(self.driver.find_elements(By.CSS_SELECTOR, "#tag-table tbody tr.arrived"))
        wait_text(self.driver, "tag-count", rf"^{TAGS} tags present")
        wait_text(self.driver, "inventory-status", r"Running \(all antennas\)")
        # Reads keep coming in, on both antennas, and the charts say so to screen readers.
        chart = by_id(self.driver, "antenna-chart")
        WebDriverWait(self.driver, 5).until(
            lambda d: "antenna 1" in chart.get_attribute("aria-label")
            and "antenna 2" in chart.get_attribute("aria-label"))

    def test_user_memory_written_through_the_form_reads_back(self):
        epc = self.epcs[0]
        self.open_tag(epc)
        text = self.write_words("user", 4, "CAFE F00D")
        self.assertRegex(text, r"Wrote 2 words .*read back CAFE F00D \(matches\)")
        # And a plain read of the bank shows the words at their addresses.
        fill(self.driver, "bank-user-pointer", "0")
        fill(self.driver, "bank-user-count", "8")
        click(self.driver, "bank-user-read")
        wait_text(self.driver, "bank-user-result", r"Read 8 words")
        cells = self.driver.find_elements(By.CSS_SELECTOR, "#bank-user-view td.word")
        self.assertEqual([c.text for c in cells][4:6], ["CAFE", "F00D"])
        row = self.driver.find_element(By.CSS_SELECTOR, "#bank-user-view tbody th")
        self.assertEqual(row.text, "0x0000")

    def test_bad_input_is_refused_before_anything_is_sent(self):
        self.open_tag(self.epcs[3])
        cases = [("write-data", "12345", r"whole words"), ("write-data", "XYZW", r"whole words"),
                 ("write-data", "", r"enter hex")]
        for field, value, message in cases:
            with self.subTest(value=value):
                fill(self.driver, field, value)
                click(self.driver, "write-submit")
                wait_text(self.driver, "write-result", message)

    def test_lock_through_the_editor_then_write_without_password_is_memory_locked(self):
        epc = self.epcs[1]
        self.open_tag(epc)
        # pwd-write protects only behind a non-zero access password: give the tag one.
        self.assertIn("matches", self.write_words("reserved", 2, ACCESS_PASSWORD))
        Select(by_id(self.driver, "lock-user")).select_by_value("pwd-write")
        self.assertTrue(by_id(self.driver, "lock-warning").get_attribute("hidden"))
        fill(self.driver, "target-password", ACCESS_PASSWORD)
        click(self.driver, "lock-submit")
        wait_text(self.driver, "lock-result", r"Locked .*User memory pwd-write")

        self.assertRegex(self.write_words("user", 0, "1111"), r"memory locked")
        self.assertEqual(by_id(self.driver, "write-result").get_attribute("data-kind"), "error")
        # With the password the same write goes through.
        self.assertIn("matches", self.write_words("user", 0, "1111", ACCESS_PASSWORD))

    def test_permanent_lock_needs_the_box_ticked(self):
        self.open_tag(self.epcs[4])
        Select(by_id(self.driver, "lock-tid")).select_by_value("permalock")
        warning = wait_text(self.driver, "lock-warning", r"cannot be undone")
        self.assertIn("TID memory", warning)
        click(self.driver, "lock-submit")
        wait_text(self.driver, "lock-result", r"Not locked: tick the box")

    def test_kill_without_typed_confirmation_is_refused_and_the_tag_lives(self):
        epc = self.epcs[2]
        self.open_tag(epc)
        fill(self.driver, "kill-password", "00000000")
        for typed in ("", "kil", "yes"):
            with self.subTest(typed=typed):
                fill(self.driver, "kill-confirm", typed)
                click(self.driver, "kill-submit")
                wait_text(self.driver, "kill-result", r"Not killed: type KILL")
        status, body = self.daemon.api("POST", "/readers/r0/tags/read",
                                       {"epc": epc, "bank": "tid", "count": 2})
        self.assertEqual(status, 200, body)

    def test_trace_shows_frames_and_pauses(self):
        click(self.driver, "tab-trace")
        rows = lambda d: len(d.find_elements(By.CSS_SELECTOR, "#trace-table tbody tr"))
        WebDriverWait(self.driver, 5).until(lambda d: rows(d) > 0)
        click(self.driver, "trace-pause")
        wait_text(self.driver, "trace-status", r"Paused")
        shown = rows(self.driver)
        wait_text(self.driver, "trace-status", r"Paused: [1-9]\d* frames waiting")
        self.assertEqual(rows(self.driver), shown)
        click(self.driver, "trace-pause")
        WebDriverWait(self.driver, 5).until(lambda d: rows(d) > shown)

    def test_keyboard_moves_between_tabs(self):
        tab = by_id(self.driver, "tab-inventory")
        tab.click()
        tab.send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(by_id(self.driver, "tab-tag").get_attribute("aria-selected"), "true")
        self.assertFalse(by_id(self.driver, "view-tag").get_attribute("hidden"))
        by_id(self.driver, "tab-tag").send_keys(Keys.END)
        self.assertEqual(by_id(self.driver, "tab-trace").get_attribute("aria-selected"), "true")

    def test_token_is_asked_for_and_kept_only_in_the_session(self):
        self.addCleanup(self.restore_inventory)
        open_console(self.driver, self.daemon, token=False)
        wait_text(self.driver, "inventory-status", r"Running")
        click(self.driver, "inventory-stop")  # a change: the daemon wants the token
        WebDriverWait(self.driver, 5).until(
            lambda d: by_id(d, "token-dialog").get_attribute("open") is not None)
        fill(self.driver, "token-input", self.daemon.token)
        click(self.driver, "token-ok")
        wait_text(self.driver, "inventory-status", r"Stopped")
        click(self.driver, "inventory-start")  # asked once per session, not per call
        wait_text(self.driver, "inventory-status", r"Running")
        stored = self.driver.execute_script(
            "return [sessionStorage.getItem('uhfd.token'), localStorage.length, document.cookie]")
        self.assertEqual(stored, [self.daemon.token, 0, ""])


class ReaderChangesTest(unittest.TestCase):
    """Changes that outlive the test (a register reset, a firmware update, which restarts the
    reader) get a reader of their own."""

    def setUp(self):
        self.daemon = Daemon(["sim"])
        self.driver = browser()

    def tearDown(self):
        quit_browser(self.driver)
        self.daemon.stop()

    def test_register_grid_marks_changes_and_writes_only_them(self):
        open_console(self.driver, self.daemon, "reader")
        wait_text(self.driver, "register-result", r"Read 512 bytes")
        cell = lambda address: self.driver.find_element(
            By.CSS_SELECTOR, f'#register-grid input[aria-label="Register 0x{address:03X}"]')
        _, before = self.daemon.api("GET", "/readers/r0/registers?address=16&length=3")
        old = before["data"]
        new = [f"{(int(old[i:i + 2], 16) ^ 0x5A):02X}" for i in (0, 4)]  # bytes 0x10, 0x12
        for address, value in ((0x10, new[0]), (0x12, "ZZ")):
            cell(address).clear()
            cell(address).send_keys(value)
        wait_text(self.driver, "register-pending", r"1 byte changed.*1 not hex")
        self.assertIn("changed", cell(0x10).get_attribute("class"))
        # Arrow keys walk the grid: right to the next byte, down to the next row.
        cell(0x10).send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(self.driver.switch_to.active_element, cell(0x11))
        cell(0x11).send_keys(Keys.ARROW_DOWN)
        self.assertEqual(self.driver.switch_to.active_element, cell(0x21))
        click(self.driver, "register-write")
        wait_text(self.driver, "register-result", r"Not written: some cells are not hex")
        self.assertEqual(self.daemon.api("GET", "/readers/r0/registers?address=16&length=3")[1]["data"], old)

        cell(0x12).clear()
        cell(0x12).send_keys(new[1])
        wait_text(self.driver, "register-pending", r"2 bytes changed, not yet written")
        click(self.driver, "register-write")
        wait_text(self.driver, "register-result", r"Wrote 2 bytes in 2 runs")
        wait_text(self.driver, "register-pending", r"No unsaved changes")
        _, after = self.daemon.api("GET", "/readers/r0/registers?address=16&length=3")
        self.assertEqual(after["data"].upper(), new[0] + old[2:4].upper() + new[1])

        click(self.driver, "register-reset")
        wait_text(self.driver, "register-result", r"reset its registers")
        self.assertEqual(cell(0x10).get_attribute("value"), old[0:2].upper())

    def test_firmware_update_bar_reaches_100_percent(self):
        open_console(self.driver, self.daemon, "reader")
        with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as image:
            image.write(bytes(range(256)) * 20)  # five blocks
        try:
            by_id(self.driver, "update-file").send_keys(image.name)
            click(self.driver, "update-submit")
            wait_text(self.driver, "update-result", r"Not started: tick the box")
            click(self.driver, "update-confirm")
            click(self.driver, "update-submit")
            wait_text(self.driver, "update-percent", r"^100 %$", seconds=30)
            self.assertEqual(by_id(self.driver, "update-bar").get_attribute("value"), "100")
            wait_text(self.driver, "update-result", r"done")
        finally:
            os.unlink(image.name)


class ReconnectTest(unittest.TestCase):
    """A virtual reader on a pty behind a symlink: killed, the page says disconnected;
    started again, the page says it is back."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="uhfd-web-link-")
        self.reader = PtyReader("tags=3", os.path.join(self.dir, "reader"))
        self.reader.start()
        self.daemon = Daemon([f"serial:{self.reader.link}"])
        self.driver = browser()

    def tearDown(self):
        quit_browser(self.driver)
        self.daemon.stop()
        self.reader.stop()

    def test_unplugged_reader_shows_disconnected_and_recovers(self):
        open_console(self.driver, self.daemon)
        wait_text(self.driver, "reader-state", r"^connected$")
        # A running inventory is what notices the reader going away.
        self.assertEqual(self.daemon.api("POST", "/readers/r0/inventory/start", {})[0], 200)
        self.reader.stop()
        wait_text(self.driver, "banner", r"disconnected", seconds=15)
        self.assertEqual(by_id(self.driver, "reader-state").text, "disconnected")
        self.reader.start()
        wait_text(self.driver, "banner", r"connected again", seconds=20)
        wait_text(self.driver, "reader-state", r"^connected$")


if __name__ == "__main__":
    unittest.main()
