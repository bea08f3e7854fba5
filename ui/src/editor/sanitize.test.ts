import { describe, expect, it } from 'vitest';
import { sanitizedFragment, sanitizeRawHtml } from './sanitize';

const CASES: [string, string, string][] = [
  ['script and style go with their content', '<script>alert(1)</script><style>p{}</style><p>a</p>', '<p>a</p>'],
  ['event attributes go, others stay', '<p onclick="x" ONMOUSEOVER="y" class="k" title="t">a</p>', '<p class="k" title="t">a</p>'],
  ['javascript: links lose their address', '<a href="javascript:alert(1)">1</a><a href=" JaVa&#09;ScRiPt:x">2</a>', '<a>1</a><a>2</a>'],
  ['only http, https and mailto addresses stay', '<a href="data:text/html,x">1</a><a href="/rel">2</a><a href="HTTPS://e.com" ping="p">3</a><a href="mailto:a@b">4</a>', '<a>1</a><a>2</a><a href="HTTPS://e.com">3</a><a href="mailto:a@b">4</a>'],
  ['svg and math go whole', '<svg><script>alert(1)</script><a xlink:href="javascript:x">s</a></svg><math><mi>x</mi></math>after', 'after'],
  ['frames, objects and embeds go', '<iframe src="https://e.com"></iframe><frameset></frameset><object data="x"></object><embed src="x"><portal></portal>', ''],
  ['forms and their controls go', '<form action="x"><input autofocus onfocus="alert(1)"><button>b</button><textarea>t</textarea></form>', ''],
  ['media go', '<video poster="x"><source src="x"></video><audio src="x"></audio><picture><img src="x"></picture><canvas></canvas>', ''],
  ['images become their alt text', '<p><img src="x" onerror="alert(1)" alt="A picture"><img src="y"></p>', '<p>A picture</p>'],
  ['unknown elements give way to their children', '<font color="red"><custom-el><b>k</b></custom-el></font><center>c</center>', '<b>k</b>c'],
  ['fetching and styling attributes go', '<div style="background:url(x)" background="x" data-x="1" srcset="x" is="x" contenteditable>t</div>', '<div data-x="1">t</div>'],
  ['template contents never appear', '<template><img src="x" onerror="alert(1)"></template>t', 't'],
  ['noscript cannot smuggle markup out', '<noscript><p title="</noscript><img src=x onerror=alert(1)>"></noscript>', '"&gt;'],
  ['head elements go', '<meta http-equiv="refresh" content="0;url=x"><link rel="stylesheet" href="x"><base href="x">t', 't'],
  ['details keep their allowed attributes', '<details open ontoggle="alert(1)"><summary>s</summary>d</details>', '<details open=""><summary>s</summary>d</details>'],
  ['a malformed fragment is still displayed', '<p>a<div>b', '<p>a</p><div>b</div>'],
];

describe('raw HTML display sanitiser', () => {
  it.each(CASES)('%s', (_name, raw, shown) => {
    expect(sanitizeRawHtml(raw)).toBe(shown);
    // The DOM the editor shows is built from the same cleaned tree.
    const holder = document.createElement('div');
    holder.appendChild(sanitizedFragment(raw));
    expect(holder.innerHTML).toBe(shown);
  });

  it('skips attribute names that the DOM refuses', () => {
    const holder = document.createElement('div');
    holder.appendChild(sanitizedFragment('<p a"b="1" c="2">x</p>'));
    expect(holder.innerHTML).toBe('<p c="2">x</p>');
  });
});
