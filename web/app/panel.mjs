// The panel beside the listing: the image's counts and its opcode
// histogram.
function formatCount(n) {
    return n.toLocaleString('en');
}

function fillCounts(list, counts) {
    list.replaceChildren();
    for (const [name, value] of counts) {
        const dt = document.createElement('dt');
        dt.textContent = name;
        const dd = document.createElement('dd');
        dd.textContent = typeof value === 'number' ? formatCount(value) : value;
        dd.dataset.count = name;
        list.append(dt, dd);
    }
}

// A comparison's counts, in instructions: `counts` is compareRows'. A
// change's deleted and inserted instructions read "old → new".
export function showComparePanel({ counts: list }, { oldCount, newCount, counts }) {
    fillCounts(list, [
        ['deleted', counts.deleted],
        ['inserted', counts.inserted],
        ['changed', `${formatCount(counts.changedOld)} → ${formatCount(counts.changedNew)}`],
        ['kept', counts.kept],
        ['old instructions', oldCount],
        ['new instructions', newCount],
    ]);
}

// `image` is { count, size, rows, model }; `mnemonics` names each opcode.
export function showPanel({ counts: list, histogram: table }, image, mnemonics) {
    const { model, count, size, rows } = image;
    const counts = [
        ['instructions', count],
        ['label lines', rows.labels],
        ['jumps and calls', model.jumps],
        ['targets outside', model.outside],
        ['bytes', size],
    ];
    fillCounts(list, counts);
    const body = table.tBodies[0];
    body.replaceChildren();
    let most = 1;
    for (const n of model.histogram) {
        most = Math.max(most, n);
    }
    model.histogram.forEach((n, code) => {
        if (n === 0) {
            return;
        }
        const row = body.insertRow();
        row.dataset.opcode = String(code);
        const name = row.insertCell();
        name.className = 'name';
        name.textContent = mnemonics[code] ?? `op${code}`;
        const value = row.insertCell();
        value.className = 'count';
        value.textContent = formatCount(n);
        const barCell = row.insertCell();
        barCell.className = 'bar-cell';
        const bar = document.createElement('div');
        bar.className = 'bar';
        bar.style.width = `${Math.max(1, (100 * n) / most)}%`;
        barCell.append(bar);
    });
}
