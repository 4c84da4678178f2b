// Reaching a page of a screen through the side bar, as a user does: the side item's
// sub-rows are opened first when they are closed, then the row is pressed.
export const SIDE = {
  jisha: '.sitem[data-goto="jisha"]',
  goals: '.sitem[data-sub-key="jisha-joho"]',
  settings: '.sitem[data-sub-key="settings"]',
};

export async function sideRow(page, item, row) {
  const sel = `${item} + .side-sub .sub-item[data-go="${row}"]`;
  if (!(await page.isVisible(sel))) await page.click(item);
  await page.click(sel);
}
