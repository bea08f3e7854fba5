// Text of the generated pages the website benchmarks build at the limits.

// 500 characters of words with a link and an emphasis in the middle.
export function paragraph(i: number): string {
  let words = '';
  for (let w = 0; words.length < 500; w++) words += `w${(i * 7 + w) % 97} `;
  const text = words.slice(0, 500);
  return `${text.slice(0, 200)}<a href="/p/${i}">${text.slice(200, 240)}</a>${text.slice(240, 300)}<strong>${text.slice(300, 340)}</strong>${text.slice(340)}`;
}
