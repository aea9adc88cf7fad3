// Times a step in a browser page the way the workstation benches count it:
// from the action to the second animation frame after the result is in the
// page, so layout and paint are counted. `source` is the text of an
// expression giving { act, ready }: act() starts the step (it may be
// async), ready() holds once the page shows its result.
export const timedInPage = async (page, source) => page.evaluate(async (text) => {
  const { act, ready } = new Function(`return ${text}`)();
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const t0 = performance.now();
  await act();
  while (!ready()) await new Promise((resolve) => setTimeout(resolve, 1));
  await frame();
  await frame();
  return performance.now() - t0;
}, source);
