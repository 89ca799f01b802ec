#!/usr/bin/python3
"""quillery-db serve in a real browser: headless Chromium driven by Selenium (Debian's chromium,
chromium-driver and python3-selenium; bash .ci/deps --tests installs them). Starts serve on a
database made here, opens the printed URL, finds a word through the search box's suggestions,
follows a word in the picture, adds a synonym, removes one, undoes the removal, and checks the
page and then the files: quillery-db dump and QUILLERY.MOD. A hostile headword shows as text and
runs nothing. Writes a screenshot of a headword's view to OUT_DIR/serve_headword.png.

usage: serve_browser_test.py QUILLERY_DB OUT_DIR
"""
import os
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait

HOSTILE = '<img src=x onerror=alert(1)>'
DUMP = ('brisk\tlively\tquick\n'
        'lively\tbrisk\n'
        'quick\tfast\n'
        'fast\tquick\n'
        + HOSTILE + '\tquick\n')
# After adding speedy to quick, removing fast from it and undoing the removal.
DUMP_AFTER = (HOSTILE + '\tquick\n'
              'brisk\tlively\tquick\n'
              'fast\tquick\n'
              'lively\tbrisk\n'
              'quick\tfast\tspeedy\n'
              'speedy\tquick\n')
LOG_AFTER = b'quick (A) speedy\r\n'


def main():
    quillery_db, out_dir = sys.argv[1], sys.argv[2]
    env = dict(os.environ, LC_ALL='C.UTF-8')
    env.pop('QUILLERY_CHARSET', None)
    with tempfile.TemporaryDirectory() as db:
        subprocess.run([quillery_db, '-C', db, 'create', '-'], input=DUMP.encode(), check=True,
                       env=env, capture_output=True)
        server = subprocess.Popen([quillery_db, '-C', db, 'serve'], stdout=subprocess.PIPE,
                                  env=env)
        try:
            line = server.stdout.readline().decode()
            assert line.startswith('quillery-db: serving QUILLERY.DAT in '), line
            url = line.split(' at ')[1].split(' ')[0]
            browse(url, out_dir)
        finally:
            server.terminate()
            code = server.wait(timeout=10)
        assert code == 0, 'serve ended with %d' % code
        dump = subprocess.run([quillery_db, '-C', db, 'dump'], check=True, env=env,
                              capture_output=True).stdout.decode()
        assert dump == DUMP_AFTER, dump
        with open(os.path.join(db, 'QUILLERY.MOD'), 'rb') as f:
            log = f.read()
        assert log == LOG_AFTER, log
    print('the page did what it was asked, the files agree')


def click_when_there(wait, locator):
    """Clicks what locator finds once it is there, again when the page redrew it meanwhile."""
    def clicked(driver):
        try:
            driver.find_element(*locator).click()
            return True
        except StaleElementReferenceException:
            return False
    wait.until(ec.element_to_be_clickable(locator))
    wait.until(clicked)


def browse(url, out_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for a in ['--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--window-size=1200,1300']:
        options.add_argument(a)
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    try:
        wait = WebDriverWait(driver, 10)
        status = lambda text: wait.until(ec.text_to_be_present_in_element((By.ID, 'status'), text))
        heading = lambda text: wait.until(ec.text_to_be_present_in_element((By.ID, 'headword'), text))
        driver.get(url)
        wait.until(ec.text_to_be_present_in_element((By.ID, 'about'), '5 headwords'))

        # The search box suggests; a suggestion picked opens its headword.
        driver.find_element(By.ID, 'search').send_keys('BRI')
        click_when_there(wait, (By.XPATH, '//ul[@id="search-list"]/li[text()="brisk"]'))
        heading('brisk')
        synonyms = driver.find_element(By.ID, 'synonyms').text
        assert 'lively' in synonyms and 'quick' in synonyms, synonyms
        assert 'one-way' in synonyms, synonyms  # brisk lists quick, which does not list it

        # A word in the picture opens it.
        click_when_there(wait, (By.CSS_SELECTOR, '#graph text[data-word="quick"]'))
        wait.until(lambda d: d.find_element(By.ID, 'headword').text == 'quick')

        # Add a synonym, remove one, undo the removal.
        add = driver.find_element(By.ID, 'add-word')
        add.send_keys('speedy')
        add.send_keys(Keys.ENTER)
        status("added 'speedy' to 'quick'; logged to QUILLERY.MOD")
        wait.until(ec.text_to_be_present_in_element((By.ID, 'synonyms'), 'speedy'))
        driver.find_element(By.CSS_SELECTOR, 'button[aria-label="remove fast"]').click()
        status("removed 'fast' from 'quick'; logged to QUILLERY.MOD")
        wait.until(lambda d: 'fast' not in d.find_element(By.ID, 'synonyms').text)
        wait.until(ec.text_to_be_present_in_element((By.ID, 'undo-info'), 'remove --log quick fast'))
        driver.find_element(By.ID, 'undo').click()
        status('took back quillery-db remove --log quick fast (of ')
        wait.until(ec.text_to_be_present_in_element((By.ID, 'synonyms'), 'fast'))
        driver.save_screenshot(os.path.join(out_dir, 'serve_headword.png'))

        # The hostile headword is text, and runs nothing.
        search = driver.find_element(By.ID, 'search')
        search.clear()
        search.send_keys('<img')
        click_when_there(wait, (By.XPATH, '//ul[@id="search-list"]/li[text()=\'%s\']' % HOSTILE))
        wait.until(lambda d: d.find_element(By.ID, 'headword').text == HOSTILE)
        assert driver.find_elements(By.TAG_NAME, 'img') == []
        try:
            driver.switch_to.alert
            raise AssertionError('the hostile headword ran a script')
        except NoAlertPresentException:
            pass
        centre = driver.find_element(By.CSS_SELECTOR, '#graph text.centre')
        assert centre.get_attribute('data-word') == HOSTILE
        assert centre.text.startswith('<img src=x onerror='), centre.text
    finally:
        driver.quit()


if __name__ == '__main__':
    main()
